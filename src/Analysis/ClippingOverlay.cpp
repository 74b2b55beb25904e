/*
 * Compares each pixel of a reduced copy of the photo with the ClipThreshold levels and records the
 * extremes in a second image of the same size. A flag notes whether anything was marked, so a
 * photo without clipping yields no overlay instead of an empty one.
 */
#include "Analysis/ClippingOverlay.h"

#include "Analysis/Histogram.h"
#include "RAW/PreviewProvider.h"

namespace tarvo::ClippingOverlay {

std::optional<QImage> image(const QImage& photo)
{
    const std::optional<QImage> reduced = PreviewProvider::downscaled(photo, maxEdge);
    if (!reduced || reduced->width() < 1 || reduced->height() < 1)
        return std::nullopt;
    // Same size, so no resampling: every overlay pixel lies exactly over its photo pixel.
    const QImage source = reduced->convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage overlay(source.size(), QImage::Format_ARGB32_Premultiplied);
    if (source.isNull() || overlay.isNull())
        return std::nullopt;
    // A new QImage holds undefined pixels, and the loop writes only the marked ones.
    overlay.fill(Qt::transparent);
    bool marked = false;
    for (int y = 0; y < source.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        auto* out = reinterpret_cast<QRgb*>(overlay.scanLine(y));
        for (int x = 0; x < source.width(); ++x) {
            const int r = qRed(in[x]);
            const int g = qGreen(in[x]);
            const int b = qBlue(in[x]);
            // One channel at the limit is enough for blown, while blocked needs all three. Testing
            // blown first marks a saturated red as blown even though its green and blue are 0.
            if (r >= ClipThreshold::blownLevel || g >= ClipThreshold::blownLevel ||
                b >= ClipThreshold::blownLevel) {
                out[x] = qRgba(255, 0, 0, 255);
                marked = true;
            } else if (r <= ClipThreshold::blockedLevel && g <= ClipThreshold::blockedLevel &&
                       b <= ClipThreshold::blockedLevel) {
                out[x] = qRgba(0, 0, 255, 255);
                marked = true;
            }
        }
    }
    if (!marked)
        return std::nullopt;
    return overlay;
}

} // namespace tarvo::ClippingOverlay
