/*
 * Chooses the ink for chrome laid over a photo from the grey levels beneath it. measureBand()
 * turns fractions of the image height into a rectangle, measure() samples that rectangle and
 * averages it, and the ink functions let ChromeInkRule judge the two averages. Nothing is kept
 * between calls.
 */
#include "Views/PhotoBackdropInk.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tarvo::PhotoBackdropInk {

namespace {
// The limit sits below 2^63 (about 9.22e18), since converting a double outside the integer's range
// is undefined behaviour. NaN and infinity fail the first test.
bool representable(double v)
{
    // Comfortably inside the range of a 64-bit integer and finite.
    return std::isfinite(v) && std::fabs(v) < 9.0e18;
}

// The grey level of one sample drawn over opaque black: transparent parts count as black.
int greyOverBlack(QRgb px)
{
    // image.pixel() gives colour not multiplied by alpha, so it is scaled here: white at alpha 128
    // becomes 255 * 128 / 255 = 128 in each channel, a mid grey.
    const int a = qAlpha(px);
    const int r = qRed(px) * a / 255;
    const int g = qGreen(px) * a / 255;
    const int b = qBlue(px) * a / 255;
    return qGray(r, g, b);
}
} // namespace

BandMeasurement measure(const QImage& image, const QRectF& pixelRect)
{
    if (image.isNull())
        return BandMeasurement::empty();
    if (!representable(pixelRect.left()) || !representable(pixelRect.top()) ||
        !representable(pixelRect.right()) || !representable(pixelRect.bottom()))
        return BandMeasurement::empty();

    const std::int64_t w = std::max<std::int64_t>(image.width(), 1);
    const std::int64_t h = std::max<std::int64_t>(image.height(), 1);
    const QRectF r = pixelRect.normalized();
    const std::int64_t x0 = std::clamp<std::int64_t>(std::int64_t(std::floor(r.left())), 0, w - 1);
    const std::int64_t y0 = std::clamp<std::int64_t>(std::int64_t(std::floor(r.top())), 0, h - 1);
    // The far edge is exclusive and at least one past the near one. In an image 100 wide, a
    // rectangle from 150 to 180 gives x0 = 99 and x1 = 100, the last column.
    const std::int64_t x1 = std::max(std::min(w, std::int64_t(std::ceil(r.right()))), x0 + 1);
    const std::int64_t y1 = std::max(std::min(h, std::int64_t(std::ceil(r.bottom()))), y0 + 1);

    // Nearest-neighbour sampling of the region into the fixed grid: the cost is 256 reads
    // whatever the size of the region or of the image.
    const double cellW = double(x1 - x0) / sampleColumns;
    const double cellH = double(y1 - y0) / sampleRows;
    double sum = 0;
    int bright = 0;
    for (int row = 0; row < sampleRows; ++row) {
        // The half step reads the middle of each cell. A region smaller than the grid reads some
        // pixels repeatedly: with 4 rows, cellH is 0.5 and grid rows 0 and 1 both read y0.
        const int y = int(std::min<std::int64_t>(y0 + std::int64_t((row + 0.5) * cellH), y1 - 1));
        for (int col = 0; col < sampleColumns; ++col) {
            const int x = int(std::min<std::int64_t>(x0 + std::int64_t((col + 0.5) * cellW), x1 - 1));
            const double luma = greyOverBlack(image.pixel(x, y)) / 255.0;
            sum += luma;
            if (luma >= ChromeInkRule::photoBrightPixelLuma)
                ++bright;
        }
    }
    constexpr double samples = sampleColumns * sampleRows;
    return {sum / samples, bright / samples};
}

BandMeasurement measureBand(const QImage& image, double fromY, double toY)
{
    const double w = std::max(image.width(), 1);
    const double h = std::max(image.height(), 1);
    const double top = std::floor(fromY * h);
    // std::clamp would pass NaN through, so it is caught first. Rounding goes outwards: in 30
    // rows, 0.0 to 0.14 ends at 4.2, raised to 5, and covers rows 0 to 4.
    const double y0 = std::isnan(top) ? 0 : std::clamp(top, 0.0, h - 1);
    const double end = std::ceil(toY * h);
    const double y1 = std::max(y0 + 1, std::isnan(end) ? y0 + 1 : std::min(h, end));
    return measure(image, QRectF(0, y0, w, y1 - y0));
}

ChromeInk ink(const QImage& image, const std::optional<QRectF>& pixelRect)
{
    return pixelRect ? measure(image, *pixelRect).ink() : ChromeInk::onDark;
}

ChromeInk ink(const QImage& image, double fromY, double toY)
{
    return measureBand(image, fromY, toY).ink();
}

BandInks sampleBands(const QImage& image)
{
    if (image.isNull())
        return {};
    return {measureBand(image, 0.0, 0.14).ink(), measureBand(image, 0.86, 1.0).ink()};
}

} // namespace tarvo::PhotoBackdropInk
