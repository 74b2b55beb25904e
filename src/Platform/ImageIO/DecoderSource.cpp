/*
 * Gives decoder-backed sources one shared thumbnail path and a property map that is read once. A
 * thumbnail starts from the embedded preview if asked for, otherwise from the image, is reduced to
 * the wanted edge and is turned upright last. Decoders supply the pixels through the virtual
 * calls; the defaults here report no preview and ignore the wanted edge.
 */
#include "Platform/ImageIO/DecoderSource.h"

#include "Platform/ImageIO/ImageTransforms.h"

namespace tarvo::imageio {

ImageIOError makeError(ImageIOError::Code code, const QString& message)
{
    return ImageIOError{code, message};
}

std::optional<PropertyMap> DecoderSource::properties()
{
    // A flag of its own, because a failed read leaves the optional empty and must not be tried
    // again.
    if (!propertiesRead_) {
        properties_ = readProperties();
        propertiesRead_ = true;
    }
    return properties_;
}

std::expected<QImage, ImageIOError> DecoderSource::decodePreview(int)
{
    return std::unexpected(makeError(ImageIOError::Code::noPreview, QStringLiteral("no embedded preview")));
}

std::expected<QImage, ImageIOError> DecoderSource::decodeImageCovering(int, int factor)
{
    return decodeImage(factor);
}

std::expected<QImage, ImageIOError> DecoderSource::thumbnail(const ThumbnailOptions& options)
{
    const int maxEdge = options.maxPixelSize ? std::max(1, *options.maxPixelSize) : 0;
    // Starts as noPreview so that the image is decoded both when no preview was asked for and when
    // there is none; another preview error goes to the caller.
    std::expected<QImage, ImageIOError> decoded =
        std::unexpected(makeError(ImageIOError::Code::noPreview, QString()));
    if (options.from == ThumbnailFrom::embeddedIfPresent)
        decoded = decodePreview(maxEdge);
    if (!decoded && decoded.error().code == ImageIOError::Code::noPreview)
        decoded = maxEdge > 0 && options.subsampleFactor
                      ? decodeImageCovering(maxEdge, *options.subsampleFactor)
                      : decodeImage(options.subsampleFactor.value_or(1));
    if (!decoded)
        return decoded;

    QImage result = maxEdge > 0 ? reducedToFit(*decoded, maxEdge) : *decoded;
    if (result.isNull())
        return std::unexpected(
            makeError(ImageIOError::Code::corrupt, QStringLiteral("cannot reduce the image")));
    if (options.withTransform) {
        const std::optional<PropertyMap> props = properties();
        bool ok = false;
        const int orientation = props ? props->value(key::orientation).toInt(&ok) : 0;
        if (ok)
            result = applyOrientation(result, orientation);
    }
    return result;
}

} // namespace tarvo::imageio
