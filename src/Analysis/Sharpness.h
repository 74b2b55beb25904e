#pragma once
// Focus measured as the variance of a 4-neighbour Laplacian over a grey raster of at most 512
// pixels on the long edge, for the whole image and for the subject region.

#include <QImage>
#include <QRectF>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace tarvo {

// An image's size in pixels.
struct ImageDims {
    int width = 0;
    int height = 0;

    bool operator==(const ImageDims&) const = default;
};

struct SharpnessResult {
    std::optional<double> focusScore;  // 0 to 100, whole image; absent when not analysed
    std::optional<double> regionScore; // 0 to 100, subject region; absent without a usable region
    bool blurry = false;               // the measured raw variance is below the threshold

    bool operator==(const SharpnessResult&) const = default;
};

namespace Sharpness {

inline constexpr std::array<double, 9> laplacianKernel{0, 1, 0, 1, -4, 1, 0, 1, 0};
inline constexpr int analysisSize = 512;           // long edge of the raster, and the smallest one analysed
inline constexpr double focusRefVariance = 1550.0; // variance that scores 100
inline constexpr double blurThresholdRaw = 50.0;   // raw variance below which a photo is blurry

// `region` is in the image's pixels with the origin at the top left.
SharpnessResult computeSharpness(const QImage& image, const std::optional<QRectF>& region,
                                 double blurThreshold);

// Population variance of the Laplacian over the interior pixels; 0 for rasters under 3 x 3 or
// when fewer than width x height bytes are given.
double laplacianVariance(std::span<const std::uint8_t> pixels, int width, int height);

// min(100, 100 * sqrt(v / focusRefVariance)) for a finite positive v, else 0.
double normalize(double variance);

} // namespace Sharpness
} // namespace tarvo
