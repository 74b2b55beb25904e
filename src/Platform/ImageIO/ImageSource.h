#pragma once
// An image source: one opened camera or image file, read lazily. It decodes image 0 of the file,
// either its embedded preview or the image itself, and reports the properties of image 0.
//
// A source is used by one thread at a time; any number of sources may be used on different
// threads at once. Decoded pixels are never kept inside a source between calls.

#include "Platform/ImageIO/ImageProperties.h"

#include <QImage>
#include <QString>

#include <expected>
#include <memory>
#include <optional>

namespace tarvo::imageio {

struct ImageIOError {
    enum class Code {
        unreadable,  // the file cannot be opened or read
        unsupported, // no decoder recognises the file
        corrupt,     // a decoder recognised the file but could not decode it
        noPreview,   // the file carries no embedded preview that can be decoded
    };
    Code code = Code::corrupt;
    QString message;

    QString what() const { return message; }
    bool operator==(const ImageIOError&) const = default;
};

enum class SourceFormat { jpeg, heif, raw, png, tiff, other };

// Which image a thumbnail is made from.
enum class ThumbnailFrom {
    embeddedIfPresent, // the preview embedded in the file when it has one, else the image itself
    imageAlways,       // always the image itself, any embedded preview ignored
};

struct ThumbnailOptions {
    ThumbnailFrom from = ThumbnailFrom::embeddedIfPresent;
    // Longest edge of the result at most this (raised to 1); absent: the decoded size.
    std::optional<int> maxPixelSize;
    // Rotate and mirror the result upright by the file's orientation.
    bool withTransform = false;
    // 2, 4 or 8: the image itself may be decoded at that fraction per side (JPEG DCT scaling,
    // half-size RAW demosaic). An embedded preview picks its own factor from its own size, never
    // below maxPixelSize.
    std::optional<int> subsampleFactor;

    bool operator==(const ThumbnailOptions&) const = default;
};

class ImageSource {
public:
    virtual ~ImageSource() = default;

    virtual SourceFormat format() const = 0;

    // Properties of image 0 (see ImageProperties.h), or nothing when the file has none that can
    // be read. Pixel sizes are of the stored image, before orientation.
    virtual std::optional<PropertyMap> properties() = 0;

    // A thumbnail of image 0 made as the options say.
    virtual std::expected<QImage, ImageIOError> thumbnail(const ThumbnailOptions& options) = 0;

    // Image 0 at full resolution, orientation not applied.
    virtual std::expected<QImage, ImageIOError> image() = 0;

    // Image 0 at full resolution turned upright by `orientation` (an EXIF code; others leave it
    // as stored), in the 32-bit format the screen paints as it is (see paintableUpright). By
    // default the image decoded, then turned; a decoder that can turn as it decodes does so.
    virtual std::expected<QImage, ImageIOError> uprightImage(int orientation);

    // The JPEG stream thumbnail(options) would decode, when it decodes one whose pixels need no
    // colour conversion (no colour profile other than sRGB), so that a caller may decode it its
    // own way; nothing otherwise. The bytes stay valid while the source lives.
    virtual std::optional<QByteArray> thumbnailJpeg(const ThumbnailOptions& options);
};

// Opens `path` and recognises its format from its content (not its name). Reads headers only.
std::expected<std::unique_ptr<ImageSource>, ImageIOError> openImageSource(const QString& path);

} // namespace tarvo::imageio
