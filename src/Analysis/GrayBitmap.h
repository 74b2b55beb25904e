#pragma once
// Draws an image, or a rectangle of it, into an 8-bit grey raster of a chosen size. The sharpness
// measure, the difference hash and the saliency detector all work on such rasters.

#include <QImage>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tarvo::GrayBitmap {

// How render() fits an image into the requested size.
enum class Fit {
    fill,   // stretch to exactly the requested width and height
    inside, // keep the aspect ratio: the largest size that fits the requested box
};

// Grey levels, one byte per pixel, rows top to bottom with no padding; 0 is black, 255 white.
struct Buffer {
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;

    bool operator==(const Buffer&) const = default;
};

// Image 0 of the file as stored: no embedded preview is preferred and no orientation applied.
std::optional<QImage> decode(const QString& url);

std::optional<std::vector<std::uint8_t>> render(const QImage& image, int width, int height, Fit fit);
std::optional<std::vector<std::uint8_t>> render(const QString& url, int width, int height, Fit fit);

// The whole image scaled so that its longer edge is maxEdge (small images are enlarged).
std::optional<Buffer> renderInside(const QImage& image, int maxEdge);
std::optional<Buffer> renderInside(const QString& url, int maxEdge);

// A rectangle of the image (its pixels, origin top left), cut to the image and scaled so that its
// longer edge is maxEdge.
std::optional<Buffer> renderRegion(const QImage& image, const QRectF& region, int maxEdge);
std::optional<Buffer> renderRegion(const QString& url, const QRectF& region, int maxEdge);

// Draws `source` (a rectangle inside the image) into a width x height grey raster with a
// high-quality filter (Catmull-Rom cubic, stretched to the reduction when shrinking). Transparent
// pixels count as black, as if drawn over a black background.
// Nothing for a null image, an empty or outside rectangle, or a size below 1.
std::optional<std::vector<std::uint8_t>> draw(const QImage& image, const QRect& source, int width,
                                              int height);

// Halves away from zero, at least 1: the rule for every raster side computed from a scale.
int rasterSide(double value);

} // namespace tarvo::GrayBitmap
