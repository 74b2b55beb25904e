// JPEG files: TurboJPEG with DCT scaling, Qt's reader for what TurboJPEG cannot turn into RGB
// (CMYK). The DCT-scaled decode is a JPEG's cheap path, so its tiny EXIF thumbnail is not used.

#include "Platform/ImageIO/DecoderSource.h"
#include "Platform/ImageIO/Decoders.h"
#include "Platform/ImageIO/ExifProperties.h"
#include "Platform/ImageIO/JpegCodec.h"
#include "Platform/ImageIO/UprightJpeg.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>

namespace tarvo::imageio {

void setTopLevelOrientation(PropertyMap& properties, const QVariant& value)
{
    bool ok = false;
    const qint64 code = value.toLongLong(&ok);
    if (ok && code >= 1 && code <= 8)
        properties.insert(key::orientation, code);
}

namespace {

class JpegSource final : public DecoderSource {
public:
    JpegSource(QString path, QByteArray bytes) : path_(std::move(path)), bytes_(std::move(bytes)) {}

    SourceFormat format() const override { return SourceFormat::jpeg; }

    std::expected<QImage, ImageIOError> uprightImage(int orientation) override
    {
        if (orientation < 2 || orientation > 8)
            return ImageSource::uprightImage(orientation); // TurboJPEG's decode is upright already
        // Turned as it decodes; what cannot be (CMYK, data past the decoder's warnings) is
        // decoded, then turned.
        std::expected<QImage, ImageIOError> upright = decodeJpegUpright(bytes_, orientation);
        if (!upright)
            return ImageSource::uprightImage(orientation);
        return decoded(std::move(upright));
    }

    // The file itself, whichever image is asked for: its small EXIF thumbnail is never used.
    std::optional<QByteArray> thumbnailJpeg(const ThumbnailOptions&) override
    {
        properties(); // the colour profile comes with them
        if (!iccProfile_.isEmpty()) {
            const QColorSpace space = QColorSpace::fromIccProfile(iccProfile_);
            if (space.isValid() && space != QColorSpace(QColorSpace::SRgb))
                return std::nullopt;
        }
        return bytes_;
    }

protected:
    std::optional<PropertyMap> readProperties() override
    {
        const std::optional<QSize> size = jpegSize(bytes_);
        const std::optional<ExifProperties> exif = readExifProperties(bytes_);
        if (!size && !exif)
            return std::nullopt;
        PropertyMap properties;
        if (exif) {
            properties = exif->dictionaries;
            iccProfile_ = exif->iccProfile;
            setTopLevelOrientation(
                properties, properties.value(key::tiffDictionary).toMap().value(key::tiff::orientation));
        }
        if (size) {
            properties.insert(key::pixelWidth, qint64(size->width()));
            properties.insert(key::pixelHeight, qint64(size->height()));
        }
        return properties;
    }

    std::expected<QImage, ImageIOError> decodeImage(int factor) override
    {
        return decoded(decodeJpeg(bytes_, factor));
    }

    std::expected<QImage, ImageIOError> decodeImageCovering(int minLongEdge, int) override
    {
        return decoded(decodeJpegCovering(bytes_, minLongEdge));
    }

private:
    // What TurboJPEG made, with the file's colour profile; Qt's reader when TurboJPEG could not.
    std::expected<QImage, ImageIOError> decoded(std::expected<QImage, ImageIOError> image)
    {
        properties(); // the colour profile comes with them
        if (!image) {
            QBuffer buffer(&bytes_);
            QImageReader reader(&buffer, "jpeg");
            reader.setAutoTransform(false);
            QImage fallback = reader.read();
            if (fallback.isNull())
                return image;
            return fallback;
        }
        if (!iccProfile_.isEmpty()) {
            const QColorSpace space = QColorSpace::fromIccProfile(iccProfile_);
            if (space.isValid())
                image->setColorSpace(space);
        }
        return image;
    }

    QString path_;
    QByteArray bytes_;
    QByteArray iccProfile_;
};

} // namespace

std::unique_ptr<ImageSource> openJpegSource(const QString& path, QByteArray bytes)
{
    return std::make_unique<JpegSource>(path, std::move(bytes));
}

} // namespace tarvo::imageio
