#pragma once
// Level counts of a small sample of the photo on screen: luma and one histogram per colour
// channel, with the shares of blown-out and blocked-up pixels.

#include <QImage>

#include <array>

namespace tarvo {

// Channel levels on the 8-bit scale at which a pixel is clipped.
namespace ClipThreshold {
inline constexpr int blownLevel = 250; // a channel at or above this is blown out
inline constexpr int blockedLevel = 5; // all channels at or below this are blocked up
} // namespace ClipThreshold

struct HistogramData {
    std::array<int, 256> luma{};
    std::array<int, 256> red{};
    std::array<int, 256> green{};
    std::array<int, 256> blue{};
    double highlightClipFraction = 0; // share of pixels with a channel at or above the blown level
    double shadowClipFraction = 0;    // share of pixels with every channel at or below the blocked level

    bool operator==(const HistogramData&) const = default;

    // Four lists of zeros and both fractions 0.
    static const HistogramData& empty();

    // Largest count, at least 1, so a caller may always divide by it.
    int lumaPeak() const;
    int redPeak() const;
    int greenPeak() const;
    int bluePeak() const;
};

namespace Histogram {

inline constexpr int sampleMaxPixel = 512; // longest edge of the sample

// Never fails: an image that cannot be sampled gives HistogramData::empty().
HistogramData compute(const QImage& image);

} // namespace Histogram
} // namespace tarvo
