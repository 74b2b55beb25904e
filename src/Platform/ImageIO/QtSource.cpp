// PNG, TIFF and the other formats Qt's image plugins read, with Exiv2 for their metadata.

#include "Platform/ImageIO/DecoderSource.h"
#include "Platform/ImageIO/Decoders.h"
#include "Platform/ImageIO/ExifProperties.h"
#include "Platform/ImageIO/ImageTransforms.h"

#include <QImageReader>

namespace tarvo::imageio {

namespace {

// Reads still images through Qt's plugins. openQtSource settles the format from the file's content
// and hands its name to a QtSource, which keeps just that name and the path. Properties and pixels
// each go through a new QImageReader, so neither call relies on the other having run.
class QtSource final : public DecoderSource {
public:
    QtSource(QString path, QByteArray qtFormat) : path_(std::move(path)), qtFormat_(std::move(qtFormat)) {}

    SourceFormat format() const override
    {
        if (qtFormat_ == "png")
            return SourceFormat::png;
        if (qtFormat_ == "tiff")
            return SourceFormat::tiff;
        return SourceFormat::other;
    }

protected:
    std::optional<PropertyMap> readProperties() override
    {
        QImageReader reader(path_, qtFormat_);
        const QSize size = reader.size();
        const std::optional<ExifProperties> exif = readExifProperties(path_);
        // Either reader is enough: a file without a readable size can still give metadata, and the
        // reverse.
        if (!size.isValid() && !exif)
            return std::nullopt;
        PropertyMap properties;
        if (exif) {
            properties = exif->dictionaries;
            setTopLevelOrientation(
                properties, properties.value(key::tiffDictionary).toMap().value(key::tiff::orientation));
        }
        // Inserted after the Exiv2 dictionaries, so the size Qt reports wins.
        if (size.isValid()) {
            properties.insert(key::pixelWidth, qint64(size.width()));
            properties.insert(key::pixelHeight, qint64(size.height()));
        }
        return properties;
    }

    // The argument is ignored: the image comes back at full size.
    std::expected<QImage, ImageIOError> decodeImage(int) override
    {
        QImageReader reader(path_, qtFormat_);
        reader.setAutoTransform(false); // orientation is applied once, by the caller
        const QSize size = reader.size();
        // Checked before read() allocates the pixels. The product is 64-bit because 70000 × 70000
        // would overflow an int. An unknown size passes.
        if (size.isValid() && qint64(size.width()) * size.height() > maximumDecodedPixels)
            return std::unexpected(makeError(ImageIOError::Code::corrupt, QStringLiteral("image too large")));
        QImage image = reader.read();
        if (image.isNull())
            return std::unexpected(makeError(ImageIOError::Code::corrupt, reader.errorString()));
        return image;
    }

private:
    QString path_;
    QByteArray qtFormat_;
};

} // namespace

SourceResult openQtSource(const QString& path)
{
    QImageReader reader(path);
    // Must come before canRead(); with it the file extension is ignored, so a PNG named .jpg opens
    // as PNG.
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead())
        return std::unexpected(
            makeError(ImageIOError::Code::unsupported, QStringLiteral("unknown image format")));
    return std::make_unique<QtSource>(path, reader.format());
}

} // namespace tarvo::imageio
