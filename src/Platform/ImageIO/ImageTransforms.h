#pragma once
// Pixel operations shared by the decoders: orientation, high-quality reduction, colour space.

#include <QImage>
#include <QSize>

namespace tarvo::imageio {

// The image turned upright by an EXIF/TIFF orientation code; codes outside 2 to 8 leave it as is.
QImage applyOrientation(const QImage& image, int orientation);

// The image in `format`, with exactly the pixels Qt's conversion gives; a large one is converted
// band by band into memory from the decode pool instead of fresh memory of its own.
QImage convertedToFormat(const QImage& image, QImage::Format format);

// The image in the 32-bit format the screen paints as it is (RGB32, or premultiplied ARGB32 when it
// has alpha), turned upright by the orientation code: converted first, so that the turn runs over
// 32-bit pixels in one pass, both steps in decode memory. An image already paintable and upright
// is shared, not copied; one that cannot be converted is returned as it is.
QImage paintableUpright(const QImage& image, int orientation);

// True when the orientation code swaps width and height (5 to 8).
bool orientationSwapsAxes(int orientation);

// `size` scaled so that its long edge is `maxEdge`: each side rounded to the nearest integer,
// halves away from zero, at least 1. Unchanged when maxEdge < 1 or the size is not larger.
QSize sizeFitting(QSize size, int maxEdge);

// The image redrawn at `size` with area-averaging interpolation, in sRGB when it carries another
// known colour space. A null image when the redraw cannot be made.
QImage redrawn(const QImage& image, QSize size);

// The image reduced to at most `maxEdge` on its long edge; the same image when it already fits.
QImage reducedToFit(const QImage& image, int maxEdge);

// Decoded images larger than this many pixels are refused rather than allocated.
inline constexpr qint64 maximumDecodedPixels = qint64(1) << 28;

} // namespace tarvo::imageio
