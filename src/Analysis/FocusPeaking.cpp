/*
 * Finds sharp edges in a reduced copy of the photo and paints them in the tint colour. The data
 * passes through one float per pixel: edgeStrength fills the mask, rampAlpha turns each strength
 * into an opacity, a maximum filter thickens the marks, and the last loop writes tinted pixels.
 * Sensitivity only moves the point where the ramp starts. The functions share no changing state.
 */
#include "Analysis/FocusPeaking.h"

#include "RAW/PreviewProvider.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tarvo::FocusPeaking {

namespace {

// NaN is handled first because std::clamp would pass it through. The middle value 0.5 puts the
// threshold at 0.31.
double clampedSensitivity(double sensitivity)
{
    if (std::isnan(sensitivity))
        return 0.5;
    return std::clamp(sensitivity, 0.0, 1.0);
}

// Edge strength of every pixel: the largest over the colour channels of the gradient magnitude,
// in levels of 0...1 per pixel, times edgeIntensity. The gradient is the Sobel operator (its
// response divided by 8 is the derivative), with the border pixels extended outward.
std::vector<float> edgeStrength(const QImage& rgb)
{
    const int w = rgb.width();
    const int h = rgb.height();
    std::vector<float> strength(std::size_t(w) * std::size_t(h));
    // A hard step from black to white gives a Sobel response of 4 * 255 = 1020, so a strength of
    // 1020 * 4 / 2040 = 2.0, far above the highest threshold.
    const double gain = edgeIntensity / (8.0 * 255.0);
    for (int y = 0; y < h; ++y) {
        const auto* up = reinterpret_cast<const QRgb*>(rgb.constScanLine(std::max(0, y - 1)));
        const auto* mid = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        const auto* down = reinterpret_cast<const QRgb*>(rgb.constScanLine(std::min(h - 1, y + 1)));
        float* out = strength.data() + std::size_t(y) * std::size_t(w);
        for (int x = 0; x < w; ++x) {
            const int l = std::max(0, x - 1);
            const int r = std::min(w - 1, x + 1);
            std::int32_t best = 0;
            // Shifts 0, 8 and 16 select blue, green and red; alpha is left out.
            for (int shift = 0; shift <= 16; shift += 8) {
                const auto c = [shift](QRgb p) { return std::int32_t((p >> shift) & 0xff); };
                const std::int32_t gx =
                    (c(up[r]) + 2 * c(mid[r]) + c(down[r])) - (c(up[l]) + 2 * c(mid[l]) + c(down[l]));
                const std::int32_t gy =
                    (c(down[l]) + 2 * c(down[x]) + c(down[r])) - (c(up[l]) + 2 * c(up[x]) + c(up[r]));
                // Squares are compared so that one root per pixel is enough. Their sum stays below
                // 2 * 1020 * 1020, about 2.1 million, which fits 32 bits.
                best = std::max(best, gx * gx + gy * gy);
            }
            out[x] = float(std::sqrt(double(best)) * gain);
        }
    }
    return strength;
}

} // namespace

double threshold(double sensitivity)
{
    return 0.6 - 0.58 * clampedSensitivity(sensitivity);
}

double rampAlpha(double strength, double sensitivity)
{
    // The bias is the threshold times the negative slope, so the value equals rampSlope *
    // (strength - threshold). At sensitivity 0.5 and strength 0.33 that is 6.6 - 6.2 = 0.4. The
    // constants repeat those in threshold(), so change both together.
    const double bias = (clampedSensitivity(sensitivity) * -0.58 + 0.6) * -rampSlope;
    const double value = rampSlope * strength + bias;
    return std::clamp(value, 0.0, 1.0);
}

std::optional<QImage> overlay(const QImage& image, double sensitivity)
{
    const std::optional<QImage> reduced = PreviewProvider::downscaled(image, analysisMaxPixel);
    if (!reduced || reduced->width() < 1 || reduced->height() < 1)
        return std::nullopt;
    const QImage rgb = reduced->convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (rgb.isNull())
        return std::nullopt;
    const int w = rgb.width();
    const int h = rgb.height();

    std::vector<float> mask = edgeStrength(rgb);
    for (float& v : mask)
        v = float(rampAlpha(v, sensitivity));

    // Thicken: every pixel takes the largest mask value within lineRadius of it (a disc).
    std::vector<float> thick(mask.size());
    const int radius = lineRadius;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float best = 0;
            for (int dy = -radius; dy <= radius; ++dy)
                for (int dx = -radius; dx <= radius; ++dx) {
                    // With a radius of 1 this drops the four corners and leaves a plus of five
                    // pixels.
                    if (dx * dx + dy * dy > radius * radius)
                        continue;
                    const int sx = std::clamp(x + dx, 0, w - 1);
                    const int sy = std::clamp(y + dy, 0, h - 1);
                    best = std::max(best, mask[std::size_t(sy) * std::size_t(w) + std::size_t(sx)]);
                }
            // Written to a second buffer, because storing into the mask would let a mark spread on
            // through the pixels visited later.
            thick[std::size_t(y) * std::size_t(w) + std::size_t(x)] = best;
        }

    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return std::nullopt;
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        const float* m = thick.data() + std::size_t(y) * std::size_t(w);
        for (int x = 0; x < w; ++x) {
            const double a = m[x];
            // Premultiplied colour is scaled by the opacity: 0.4 gives red 102, green and blue 2,
            // alpha 102. With tint values of at most 1, no channel exceeds alpha, as the format
            // requires.
            line[x] = qRgba(int(std::lround(tint.red * a * 255)), int(std::lround(tint.green * a * 255)),
                            int(std::lround(tint.blue * a * 255)), int(std::lround(a * 255)));
        }
    }
    return out;
}

} // namespace tarvo::FocusPeaking
