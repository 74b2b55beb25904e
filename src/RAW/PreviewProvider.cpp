// Preview extraction: the embedded preview first, the image itself only when the preview is
// smaller than asked while the image is larger.

#include "RAW/PreviewProvider.h"

#include "Platform/ImageIO/Decoders.h"

#include "Platform/ImageIO/ImageTransforms.h"
#include "Platform/ImageIO/JpegCodec.h"

#include <QColorSpace>

#include <algorithm>
#include <limits>

namespace tarvo::PreviewProvider {

using imageio::ImageSource;
using imageio::ThumbnailFrom;
using imageio::ThumbnailOptions;

namespace {

// Gives the longer side of the stored pixel size, 6000 for 6000 x 4000, or nothing when the
// properties are missing or either side is not a number. Callers treat nothing as "size unknown"
// and then neither subsample nor try the main image.
std::optional<int> sourceLongestEdge(ImageSource& source)
{
    const std::optional<imageio::PropertyMap> properties = source.properties();
    if (!properties)
        return std::nullopt;
    const QVariant width = properties->value(imageio::key::pixelWidth);
    const QVariant height = properties->value(imageio::key::pixelHeight);
    bool widthOk = false;
    bool heightOk = false;
    const qint64 w = width.toLongLong(&widthOk);
    const qint64 h = height.toLongLong(&heightOk);
    // toLongLong() also converts text such as "6000", so its success flag is not enough; the
    // stored type must itself be numeric.
    const auto isNumber = [](const QVariant& v) {
        switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::Bool:
            return true;
        default:
            return false;
        }
    };
    if (!isNumber(width) || !isNumber(height) || !widthOk || !heightOk)
        return std::nullopt;
    // Clamping in 64 bits first keeps the narrowing cast in range: a negative size becomes 0 and
    // an oversized one the largest int.
    return static_cast<int>(std::clamp<qint64>(std::max(w, h), 0, std::numeric_limits<int>::max()));
}

using Decoded = std::expected<QImage, ImageError>;

// The decoder's result with its reason kept; a null image is no picture.
Decoded decoded(std::expected<QImage, imageio::ImageIOError> result)
{
    if (!result)
        return std::unexpected(ImageError::from(result.error()));
    if (result->isNull())
        return std::unexpected(ImageError{ImageError::Code::noPicture, {}});
    return std::move(*result);
}

std::expected<std::unique_ptr<ImageSource>, ImageError> openSource(const QString& path)
{
    auto source = imageio::openImageSource(path);
    if (!source)
        return std::unexpected(ImageError::from(source.error()));
    return std::move(*source);
}

int longerSide(const QImage& image)
{
    return std::max(image.width(), image.height());
}

} // namespace

// Unlike openSource(), this drops the reason for a failure; a null pointer is all the caller
// learns.
std::unique_ptr<ImageSource> makeSource(const QString& path)
{
    auto source = imageio::openImageSource(path);
    if (!source)
        return nullptr;
    return std::move(*source);
}

// Picks the largest of 8, 4, 2 and 1 that does not exceed the size ratio, so the reduced image
// still covers maxPixel. For 6000 and 1000 the ratio is 6 and the factor 4, which leaves 1500; a
// factor of 8 would leave 750, too few.
int subsampleFactor(int sourceMax, int maxPixel)
{
    // Also keeps the division below from dividing by zero.
    if (maxPixel < 1 || sourceMax < 1)
        return 1;
    const int ratio = sourceMax / maxPixel;
    if (ratio >= 8)
        return 8;
    if (ratio >= 4)
        return 4;
    if (ratio >= 2)
        return 2;
    return 1;
}

// Nothing stands both for an unknown size and for a factor of 1, so the decode options carry a
// factor only when there is something to reduce.
std::optional<int> subsampleFactor(ImageSource& source, int maxPixel)
{
    const std::optional<int> longest = sourceLongestEdge(source);
    if (!longest)
        return std::nullopt;
    const int factor = subsampleFactor(*longest, maxPixel);
    if (factor == 1)
        return std::nullopt;
    return factor;
}

// Tries the embedded preview first and accepts it once its longer side reaches the target.
// Otherwise the main image is tried, provided its known size exceeds what the preview gave. With a
// target of 2000, a preview of 1600 and a source of 6000, the second decode runs; with a source of
// 1600 it does not.
Decoded thumbnail(ImageSource& source, int maxPixel)
{
    const int target = std::max(1, maxPixel);
    ThumbnailOptions options;
    options.from = ThumbnailFrom::embeddedIfPresent;
    options.maxPixelSize = target;
    options.withTransform = true;
    // Takes maxPixel as given, not the target raised to 1: a request below 1 then gets no
    // subsampling, where a target of 1 could ask for a factor of 8.
    options.subsampleFactor = subsampleFactor(source, maxPixel);

    Decoded first = decoded(source.thumbnail(options));
    if (first && longerSide(*first) >= target)
        return first;

    // A failed preview counts as size 0, so any source with a known positive size still gets its
    // second try.
    const int got = first ? longerSide(*first) : 0;
    const std::optional<int> sourceMax = sourceLongestEdge(source);
    if (sourceMax && got < *sourceMax) {
        options.from = ThumbnailFrom::imageAlways;
        options.subsampleFactor = subsampleFactor(source, maxPixel);
        // A main image of fewer pixels than the preview (a reduced strip beside a full-size
        // preview) would trade the photo for a sliver: the preview stays.
        Decoded second = decoded(source.thumbnail(options));
        // Areas are compared because the longer side alone misleads: a 2000 x 300 strip has
        // 600,000 pixels, a 1600 x 1200 preview 1,920,000. The products are taken in 64 bits so
        // that large images do not overflow int, and on a tie the preview wins.
        if (second &&
            (!first || qint64(second->width()) * second->height() > qint64(first->width()) * first->height()))
            return second;
    }
    // If both attempts failed, the error returned is that of the first one; the reason of the
    // second is dropped.
    return first;
}

// The counterpart of thumbnail() that yields YCbCr planes straight from the embedded JPEG. An
// empty result does not mean the photo is unreadable, only that this route does not serve it, and
// thumbnail() may still give a picture.
std::optional<imageio::YCbCrPlanes> thumbnailPlanes(ImageSource& source, int maxPixel)
{
    const int target = std::max(1, maxPixel);
    ThumbnailOptions options;
    options.from = ThumbnailFrom::embeddedIfPresent;
    options.maxPixelSize = target;
    options.withTransform = true;
    const std::optional<QByteArray> jpeg = source.thumbnailJpeg(options);
    const std::optional<QSize> size = jpeg ? imageio::jpegSize(*jpeg) : std::nullopt;
    if (!size)
        return std::nullopt;
    // A preview that falls short of the target while the image is larger is where thumbnail()
    // tries the image itself; that is known from the header, before anything is decoded.
    const QSize covering = imageio::jpegSizeCovering(*size, target);
    const int got = std::max(covering.width(), covering.height());
    if (got < target) {
        // With an unknown source size the preview is used even though it is short, just as
        // thumbnail() would keep it.
        const std::optional<int> sourceMax = sourceLongestEdge(source);
        if (sourceMax && got < *sourceMax)
            return std::nullopt;
    }
    return imageio::decodeJpegPlanesCovering(*jpeg, target);
}

// Falls back to 1, the upright orientation, when the value is missing or does not convert to a
// number. A stored number is passed on without a range check.
int displayOrientation(ImageSource& source)
{
    const std::optional<imageio::PropertyMap> properties = source.properties();
    bool ok = false;
    const int orientation = properties ? properties->value(imageio::key::orientation).toInt(&ok) : 0;
    return ok ? orientation : 1;
}

Decoded thumbnail(const QString& path, int maxPixel)
{
    const auto source = openSource(path);
    if (!source)
        return std::unexpected(source.error());
    return thumbnail(**source, maxPixel);
}

namespace {

// Decodes the main image of the file and does not look for an embedded preview. The transform and
// subsampling options keep their defaults, unlike in thumbnail().
Decoded derivativeImage(ImageSource& source, int maxPixel)
{
    ThumbnailOptions options;
    options.from = ThumbnailFrom::imageAlways;
    options.maxPixelSize = std::max(1, maxPixel);
    return decoded(source.thumbnail(options));
}

} // namespace

Decoded cachedThumbnail(const QString& path, int maxPixel)
{
    const auto source = openSource(path);
    if (!source)
        return std::unexpected(source.error());
    return derivativeImage(**source, maxPixel);
}

Decoded cachedThumbnail(const QByteArray& jpeg, int maxPixel)
{
    // A complete JPEG ends with the end-of-image marker FF D9, and its start and end markers alone
    // take 4 bytes. Data cut short is refused here because a decoder may still return a partly
    // filled picture for it. Extra bytes after the marker are refused too.
    if (jpeg.size() < 4 || !jpeg.endsWith("\xFF\xD9"))
        return std::unexpected(ImageError{ImageError::Code::corrupt,
                                          QStringLiteral("the derivative ends before its picture does")});
    return derivativeImage(*imageio::openJpegSource(QString(), jpeg), maxPixel);
}

Decoded fullImage(const QString& path)
{
    const auto source = openSource(path);
    if (!source)
        return std::unexpected(source.error());
    return decoded((*source)->image());
}

Decoded fullImage(const QString& path, int orientation)
{
    const auto source = openSource(path);
    if (!source)
        return std::unexpected(source.error());
    return decoded((*source)->uprightImage(orientation));
}

// Nothing is returned only for a null image or a failed redraw. A limit below 1 means no limit,
// and an image that already fits comes back as it is, with its own format and colour space; only a
// redrawn one is sure to be premultiplied RGBA tagged as sRGB.
std::optional<QImage> downscaled(const QImage& image, int maxEdge)
{
    if (image.isNull())
        return std::nullopt;
    const int longest = longerSide(image);
    if (maxEdge < 1 || longest <= maxEdge)
        return image;
    QImage redrawn = imageio::redrawn(image, imageio::sizeFitting(image.size(), maxEdge));
    if (redrawn.isNull())
        return std::nullopt;
    redrawn.convertTo(QImage::Format_RGBA8888_Premultiplied);
    // This only labels the pixels as sRGB and does not convert their values.
    redrawn.setColorSpace(QColorSpace(QColorSpace::SRgb));
    // Checked again because the format conversion may need memory of its own and can leave a null
    // image.
    if (redrawn.isNull())
        return std::nullopt;
    return redrawn;
}

ExifInfo readExif(ImageSource& source)
{
    const std::optional<imageio::PropertyMap> properties = source.properties();
    if (!properties)
        return {};
    return parse(*properties);
}

// A file that cannot be opened gives the same empty record as one without properties, so the
// caller cannot tell the two apart.
ExifInfo readExif(const QString& path)
{
    const std::unique_ptr<ImageSource> source = makeSource(path);
    if (!source)
        return {};
    return readExif(*source);
}

} // namespace tarvo::PreviewProvider
