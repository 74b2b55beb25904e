#pragma once
// The one place where a camera file becomes pixels and capture metadata. Stateless: every
// operation opens and releases its own image source, is synchronous, never throws, and may be
// called from any number of threads at once. A decode that fails says why (ImageError, with the
// decoder's reason); a value is never a null image.

#include "Platform/ImageIO/ImageProperties.h"
#include "Platform/ImageIO/ImageSource.h"
#include "Platform/ImageIO/JpegPlanes.h"
#include "RAW/ExifInfo.h"
#include "RAW/ImageError.h"

#include <QImage>
#include <QString>
#include <QVariant>

#include <expected>
#include <memory>
#include <optional>

namespace tarvo::PreviewProvider {

// Opens a file (path) as an image source; nothing when it cannot be opened or recognised.
std::unique_ptr<imageio::ImageSource> makeSource(const QString& path);

// A display image of at most `maxPixel` (raised to 1) on the long edge, upright by the file's
// orientation: the embedded preview when the file has one, decoded with a subsample factor chosen
// from the source's size; made again from the image itself when the first result is smaller than
// asked while the image is larger.
std::expected<QImage, ImageError> thumbnail(imageio::ImageSource& source, int maxPixel);
std::expected<QImage, ImageError> thumbnail(const QString& path, int maxPixel);

// The same display image as the JPEG's own planes when thumbnail() would give a JPEG stream's
// pixels (a JPEG file, or a camera file's JPEG preview) without a retry from the image itself:
// decoded at the smallest DCT scale that covers `maxPixel`, neither reduced nor turned upright
// (see displayOrientation). Nothing when thumbnail() must be asked instead.
std::optional<imageio::YCbCrPlanes> thumbnailPlanes(imageio::ImageSource& source, int maxPixel);

// The orientation code thumbnail() turns its image upright by (1 when the file gives none).
int displayOrientation(imageio::ImageSource& source);

// A stored derivative JPEG (already upright), decoded from its image at most `maxPixel` wide.
std::expected<QImage, ImageError> cachedThumbnail(const QString& path, int maxPixel);
// The same from a derivative's bytes as the store read them. The writer's JPEGs end with their
// end-of-image marker, so bytes that do not (a write cut short) are refused as corrupt rather than
// shown with grey where the picture stops.
std::expected<QImage, ImageError> cachedThumbnail(const QByteArray& jpeg, int maxPixel);

// Image 0 at full resolution, orientation not applied.
std::expected<QImage, ImageError> fullImage(const QString& path);
// Image 0 at full resolution, turned upright by `orientation` and in a 32-bit format the screen
// paints as it is; a JPEG is turned as it decodes.
std::expected<QImage, ImageError> fullImage(const QString& path, int orientation);

// The image redrawn with high-quality interpolation so that its long edge is `maxEdge`, as
// premultiplied RGBA in sRGB. The same image, unchanged, when maxEdge < 1 or the image is not
// larger. Nothing when the image is null.
std::optional<QImage> downscaled(const QImage& image, int maxEdge);

// 1, 2, 4 or 8 from the integer ratio sourceMax / maxPixel (8 from 8, 4 from 4 to 7, 2 from 2
// or 3, else 1); 1 when either is below 1.
int subsampleFactor(int sourceMax, int maxPixel);
// The same from the source's longest edge; nothing when that is unknown or the factor is 1.
std::optional<int> subsampleFactor(imageio::ImageSource& source, int maxPixel);

// Capture metadata of image 0; empty when the properties cannot be read.
ExifInfo readExif(imageio::ImageSource& source);
ExifInfo readExif(const QString& path);

// Capture metadata from a property map of image 0. Pure.
ExifInfo parse(const imageio::PropertyMap& properties);

// Display texts: "1/250", "2s", "1.3s"; "50 mm", "24.5 mm". Absent for absent, zero, negative,
// non-finite or unreadable values. An invalid QVariant stands for an absent value.
std::optional<QString> exposureString(const QVariant& value);
std::optional<QString> focalLengthString(const QVariant& value);

// Seconds since 1970 UTC from the first non-empty of the three date texts ("yyyy:MM:dd HH:mm:ss"),
// in the zone of `offset` ("Z", "+02:00", "-05:30") or, without a usable offset, the machine's
// zone; sub-seconds ("12" = 0.12 s) are added. Absent when the first non-empty text is no date.
std::optional<double> captureDate(const QVariant& original, const QVariant& digitized,
                                  const QVariant& tiffTime, const QVariant& subsec, const QVariant& offset);

} // namespace tarvo::PreviewProvider
