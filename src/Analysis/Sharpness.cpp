/*
 * Scores how much fine contrast a photo has. computeSharpness() draws the whole image, and the
 * subject rectangle if one is given, as grey rasters, takes the Laplacian variance of each and
 * maps it to a score from 0 to 100. The blur verdict compares the raw variance, not the score,
 * with the caller's threshold.
 */
#include "Analysis/Sharpness.h"

#include "Analysis/GrayBitmap.h"

#include <algorithm>
#include <cmath>

namespace tarvo::Sharpness {

double laplacianVariance(std::span<const std::uint8_t> pixels, int width, int height)
{
    // A side under 3 leaves no interior pixel and could make the divisor n zero. Testing the sides
    // first also keeps negative sizes out of the unsigned product.
    if (width < 3 || height < 3 || pixels.size() < std::size_t(width) * std::size_t(height))
        return 0.0;
    // Integer sums are exact here (|L| <= 1020, at most a few million pixels) and give the same
    // result as summing in doubles, without the cost.
    std::int64_t sum = 0;
    std::int64_t sumSquares = 0;
    const std::size_t stride = std::size_t(width);
    for (int y = 1; y < height - 1; ++y) {
        const std::uint8_t* above = pixels.data() + std::size_t(y - 1) * stride;
        const std::uint8_t* centre = above + stride;
        const std::uint8_t* below = centre + stride;
        std::int32_t rowSum = 0;
        std::int64_t rowSquares = 0;
        for (int x = 1; x < width - 1; ++x) {
            const std::int32_t l = std::int32_t(above[x]) + below[x] + centre[x - 1] + centre[x + 1] -
                                   4 * std::int32_t(centre[x]);
            rowSum += l;
            // At most 1020 * 1020 = 1040400, so the product fits in 32 bits before it is widened.
            rowSquares += l * l;
        }
        sum += rowSum;
        sumSquares += rowSquares;
    }
    const double n = double(width - 2) * double(height - 2);
    const double mean = double(sum) / n;
    return double(sumSquares) / n - mean * mean;
}

double normalize(double variance)
{
    if (!std::isfinite(variance) || variance <= 0.0)
        return 0.0;
    // Because of the square root, a quarter of the reference variance, 387.5, scores 50 rather
    // than 25.
    return std::min(100.0, 100.0 * std::sqrt(variance / focusRefVariance));
}

SharpnessResult computeSharpness(const QImage& image, const std::optional<QRectF>& region,
                                 double blurThreshold)
{
    // Smaller images would have to be enlarged, which adds no detail, so they stay without scores
    // and not blurry. A null image, whose sides are 0, also leaves here.
    if (std::max(image.width(), image.height()) < analysisSize)
        return {};
    const std::optional<GrayBitmap::Buffer> whole = GrayBitmap::renderInside(image, analysisSize);
    if (!whole)
        return {};
    SharpnessResult result;
    const double v = laplacianVariance(whole->pixels, whole->width, whole->height);
    result.focusScore = normalize(v);
    double measured = v;
    if (region) {
        if (const std::optional<GrayBitmap::Buffer> r =
                GrayBitmap::renderRegion(image, *region, analysisSize)) {
            const double rv = laplacianVariance(r->pixels, r->width, r->height);
            result.regionScore = normalize(rv);
            // Once the region could be drawn it alone decides the verdict, so a soft background
            // does not make a sharp subject blurry.
            measured = rv;
        }
    }
    result.blurry = measured < blurThreshold; // false for NaN
    return result;
}

} // namespace tarvo::Sharpness
