#pragma once
// Measures how bright a photo is under a piece of chrome: the region is reduced to a 32 × 8 grey
// thumbnail whose mean luma and share of bright samples decide the chrome's ink.

#include "Views/DesignSystem.h"

#include <QImage>
#include <QRectF>

#include <optional>

namespace tarvo::PhotoBackdropInk {

struct BandMeasurement {
    double meanLuma = 0;       // 0...1, mean grey level of the 256 samples
    double brightCoverage = 0; // 0...1, share of samples at or above the bright-pixel luma

    static constexpr BandMeasurement empty() { return {}; }
    ChromeInk ink() const { return ChromeInkRule::resolve(meanLuma, brightCoverage); }
    bool operator==(const BandMeasurement&) const = default;
};

inline constexpr int sampleColumns = 32;
inline constexpr int sampleRows = 8;

// The region is clamped into the image and is at least one pixel each way, so a rectangle wholly
// outside measures the nearest edge strip. A null image or a non-finite rectangle gives empty().
BandMeasurement measure(const QImage& image, const QRectF& pixelRect);

// The full-width band between two fractions of the image height, measured from the top.
BandMeasurement measureBand(const QImage& image, double fromY, double toY);

ChromeInk ink(const QImage& image, const std::optional<QRectF>& pixelRect);
ChromeInk ink(const QImage& image, double fromY, double toY);

struct BandInks {
    ChromeInk top = ChromeInk::onDark;
    ChromeInk bottom = ChromeInk::onDark;
    bool operator==(const BandInks&) const = default;
};

// Both inks of a whole image measured in fixed bands (top 14 %, bottom 14 %).
BandInks sampleBands(const QImage& image);

} // namespace tarvo::PhotoBackdropInk
