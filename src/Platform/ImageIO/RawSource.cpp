// Camera RAW files through LibRaw (thread-safe build): the embedded preview first, a demosaic of
// the raw data only when asked for the image itself.

#include "Platform/ImageIO/DecoderSource.h"
#include "Platform/ImageIO/Decoders.h"
#include "Platform/ImageIO/ExifProperties.h"
#include "Platform/ImageIO/ImageTransforms.h"
#include "Platform/ImageIO/JpegCodec.h"

#include <QColorSpace>
#include <QDateTime>
#include <QFile>
#include <QVariantList>

#include <libraw/libraw.h>

#include <cmath>
#include <ctime>

namespace tarvo::imageio {

namespace {

struct ProcessedImageFree {
    void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};
using ProcessedImage = std::unique_ptr<libraw_processed_image_t, ProcessedImageFree>;

ImageIOError rawError(int status, const char* doing)
{
    return makeError(
        ImageIOError::Code::corrupt,
        QStringLiteral("%1: %2").arg(QLatin1String(doing), QString::fromUtf8(LibRaw::strerror(status))));
}

// LibRaw's flip bits (1 mirror horizontally, 2 mirror vertically, 4 transpose) as an EXIF code.
int exifOrientationFromFlip(int flip)
{
    switch (flip) {
    case 1:
        return 2;
    case 2:
        return 4;
    case 3:
        return 3;
    case 4:
        return 5;
    case 5:
        return 8;
    case 6:
        return 6;
    case 7:
        return 7;
    default:
        return 1;
    }
}

std::expected<QImage, ImageIOError> imageFromProcessed(const libraw_processed_image_t& processed)
{
    if (processed.type != LIBRAW_IMAGE_BITMAP || processed.bits != 8 ||
        (processed.colors != 3 && processed.colors != 1) || processed.width < 1 || processed.height < 1)
        return std::unexpected(
            makeError(ImageIOError::Code::corrupt, QStringLiteral("unsupported bitmap layout")));
    const QImage::Format format = processed.colors == 3 ? QImage::Format_RGB888 : QImage::Format_Grayscale8;
    const qsizetype rowBytes = qsizetype(processed.width) * processed.colors;
    if (qsizetype(processed.data_size) < rowBytes * processed.height)
        return std::unexpected(makeError(ImageIOError::Code::corrupt, QStringLiteral("truncated bitmap")));
    // Copy: the processed buffer is freed when we return.
    QImage view(processed.data, processed.width, processed.height, rowBytes, format);
    QImage copy = view.copy();
    if (copy.isNull())
        return std::unexpected(
            makeError(ImageIOError::Code::corrupt, QStringLiteral("out of memory for the bitmap")));
    return copy;
}

class RawSource final : public DecoderSource {
public:
    RawSource(QString path, std::unique_ptr<LibRaw> raw) : path_(std::move(path)), raw_(std::move(raw))
    {
        raw_->set_dataerror_handler(&RawSource::countDataError, this);
    }

    SourceFormat format() const override { return SourceFormat::raw; }

    // The embedded preview when it is a JPEG (previews carry no colour profile of their own here).
    std::optional<QByteArray> thumbnailJpeg(const ThumbnailOptions& options) override
    {
        if (options.from != ThumbnailFrom::embeddedIfPresent || needsReopen_)
            return std::nullopt;
        if (const int status = raw_->unpack_thumb(); status != LIBRAW_SUCCESS) {
            needsReopen_ = status != LIBRAW_NO_THUMBNAIL;
            return std::nullopt;
        }
        const libraw_thumbnail_t& thumb = raw_->imgdata.thumbnail;
        if (thumb.tformat != LIBRAW_THUMBNAIL_JPEG || !thumb.thumb || thumb.tlength == 0)
            return std::nullopt;
        return QByteArray::fromRawData(thumb.thumb, qsizetype(thumb.tlength));
    }

protected:
    std::optional<PropertyMap> readProperties() override
    {
        PropertyMap properties;
        if (auto exif = readExifProperties(path_))
            properties = exif->dictionaries;
        const libraw_data_t& data = raw_->imgdata;
        const int width = data.sizes.width > 0 ? data.sizes.width : data.sizes.raw_width;
        const int height = data.sizes.height > 0 ? data.sizes.height : data.sizes.raw_height;
        if (width > 0 && height > 0) {
            properties.insert(key::pixelWidth, qint64(width));
            properties.insert(key::pixelHeight, qint64(height));
        }
        // LibRaw knows where each maker keeps the orientation, maker notes included.
        properties.insert(key::orientation, qint64(exifOrientationFromFlip(data.sizes.flip)));
        fillFromLibRaw(properties);
        return properties;
    }

    std::expected<QImage, ImageIOError> decodePreview(int minLongEdge) override
    {
        const int status = raw_->unpack_thumb();
        if (status == LIBRAW_NO_THUMBNAIL)
            return DecoderSource::decodePreview(minLongEdge);
        if (status != LIBRAW_SUCCESS) {
            // LibRaw refuses further calls on this handle after a failed preview read.
            needsReopen_ = true;
            return std::unexpected(rawError(status, "embedded preview"));
        }
        const libraw_thumbnail_t& thumb = raw_->imgdata.thumbnail;
        if (thumb.tformat == LIBRAW_THUMBNAIL_JPEG) {
            if (!thumb.thumb || thumb.tlength == 0)
                return std::unexpected(
                    makeError(ImageIOError::Code::corrupt, QStringLiteral("empty embedded preview")));
            // LibRaw owns the bytes for as long as the source lives; decode them in place.
            const QByteArray jpeg = QByteArray::fromRawData(thumb.thumb, qsizetype(thumb.tlength));
            const std::optional<QSize> size = jpegSize(jpeg);
            if (!size)
                return std::unexpected(
                    makeError(ImageIOError::Code::corrupt, QStringLiteral("unreadable embedded preview")));
            // Shrink by the preview's own size, never below what was asked: a preview just above
            // the target stays whole instead of dropping under it and forcing a full decode.
            return decodeJpegCovering(jpeg, minLongEdge);
        }
        int error = 0;
        ProcessedImage processed(raw_->dcraw_make_mem_thumb(&error));
        if (!processed)
            return std::unexpected(rawError(error, "embedded preview"));
        return imageFromProcessed(*processed);
    }

    std::expected<QImage, ImageIOError> decodeImage(int factor) override
    {
        libraw_output_params_t& params = raw_->imgdata.params;
        params.user_flip = 0; // orientation is applied once, by the caller
        params.half_size = factor >= 2 ? 1 : 0;
        params.use_camera_wb = 1;
        params.output_bps = 8;
        const libraw_data_t& data = raw_->imgdata;
        if (qint64(data.sizes.raw_width) * data.sizes.raw_height > maximumDecodedPixels)
            return std::unexpected(
                makeError(ImageIOError::Code::corrupt, QStringLiteral("raw image too large")));
        if (needsReopen_) {
            raw_->recycle();
            if (const int status = raw_->open_file(QFile::encodeName(path_).constData());
                status != LIBRAW_SUCCESS)
                return std::unexpected(rawError(status, "camera RAW"));
            needsReopen_ = false;
            unpacked_ = false;
        }
        if (!unpacked_) {
            dataErrors_ = 0;
            if (const int status = raw_->unpack(); status != LIBRAW_SUCCESS)
                return std::unexpected(rawError(status, "raw data"));
            // A truncated or damaged file would otherwise demosaic into a black or striped frame
            // that passes for a photo.
            if (dataErrors_ > 0)
                return std::unexpected(
                    makeError(ImageIOError::Code::corrupt, QStringLiteral("damaged raw data")));
            unpacked_ = true;
        }
        if (const int status = raw_->dcraw_process(); status != LIBRAW_SUCCESS)
            return std::unexpected(rawError(status, "demosaic"));
        int error = 0;
        ProcessedImage processed(raw_->dcraw_make_mem_image(&error));
        if (!processed)
            return std::unexpected(rawError(error, "raw image"));
        auto image = imageFromProcessed(*processed);
        if (image)
            image->setColorSpace(QColorSpace(QColorSpace::SRgb));
        return image;
    }

private:
    // Facts Exiv2 could not give (formats it does not read, such as CR3) come from LibRaw's own
    // parse; what Exiv2 found always wins.
    void fillFromLibRaw(PropertyMap& properties) const
    {
        const libraw_data_t& data = raw_->imgdata;
        const auto fill = [&](const QString& dictionary, const QString& name, const QVariant& value) {
            if (value.isValid() && !hasNested(properties, dictionary, name))
                setNested(properties, dictionary, name, value);
        };
        const auto text = [](const char* chars) {
            const QString value = QString::fromUtf8(chars).trimmed();
            return value.isEmpty() ? QVariant() : QVariant(value);
        };
        const auto positive = [](double value) {
            return std::isfinite(value) && value > 0 ? QVariant(value) : QVariant();
        };
        fill(key::tiffDictionary, key::tiff::make, text(data.idata.make));
        fill(key::tiffDictionary, key::tiff::model, text(data.idata.model));
        if (std::isfinite(data.other.iso_speed) && data.other.iso_speed >= 1)
            fill(key::exifDictionary, key::exif::isoSpeedRatings,
                 QVariantList{qint64(std::lround(data.other.iso_speed))});
        fill(key::exifDictionary, key::exif::exposureTime, positive(data.other.shutter));
        fill(key::exifDictionary, key::exif::fNumber, positive(data.other.aperture));
        fill(key::exifDictionary, key::exif::focalLength, positive(data.other.focal_len));
        if (data.other.timestamp > 0) {
            // LibRaw read the camera's wall-clock text as local time; give the same text back.
            const QDateTime local =
                QDateTime::fromSecsSinceEpoch(qint64(data.other.timestamp), Qt::LocalTime);
            fill(key::exifDictionary, key::exif::dateTimeOriginal,
                 local.toString(QStringLiteral("yyyy:MM:dd HH:mm:ss")));
        }
        if (!hasNested(properties, key::exifDictionary, key::exif::lensModel))
            fill(key::exifAuxDictionary, key::exifAux::lensModel, text(data.lens.Lens));
    }

    static void countDataError(void* self, const char*, const int)
    {
        ++static_cast<RawSource*>(self)->dataErrors_;
    }

    QString path_;
    std::unique_ptr<LibRaw> raw_;
    bool unpacked_ = false;
    bool needsReopen_ = false;
    int dataErrors_ = 0;
};

} // namespace

SourceResult openRawSource(const QString& path)
{
    // Without LibRaw's default callbacks, which print; its errors reach us as return codes.
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
    const QByteArray encoded = QFile::encodeName(path);
    const int status = raw->open_file(encoded.constData());
    // The caller has already opened the file, so LibRaw running out of data while identifying it
    // means the file is no RAW it knows, not that it is unreadable.
    if (status == LIBRAW_FILE_UNSUPPORTED || status == LIBRAW_IO_ERROR)
        return std::unexpected(
            makeError(ImageIOError::Code::unsupported, QStringLiteral("not a camera RAW file")));
    if (status != LIBRAW_SUCCESS)
        return std::unexpected(rawError(status, "camera RAW"));
    return std::make_unique<RawSource>(path, std::move(raw));
}

} // namespace tarvo::imageio
