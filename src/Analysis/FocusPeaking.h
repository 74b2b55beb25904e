#pragma once
// Focus peaking: a transparent overlay in which the sharp edges of a photo are painted in a
// signal colour, so the user sees at a glance where the photo is in focus.

#include <QImage>

#include <optional>

namespace tarvo::FocusPeaking {

inline constexpr int analysisMaxPixel = 1600; // longest edge of the analysed image
inline constexpr double rampSlope = 20.0;     // gain of the threshold ramp
inline constexpr int lineRadius = 1;          // marks are thickened by this many pixels
inline constexpr double edgeIntensity = 4.0;  // gain of the edge detector

struct Tint {
    double red, green, blue;
};
inline constexpr Tint tint{1.0, 0.022, 0.022};

// An overlay of the reduced image's size (at most analysisMaxPixel on the long edge), tinted on
// strong edges and transparent elsewhere; it exists, fully transparent, when nothing passes.
// `sensitivity` runs from 0 (only the strongest edges) to 1, and is clamped to that range.
// Nothing when the image cannot be analysed. The result is premultiplied ARGB.
std::optional<QImage> overlay(const QImage& image, double sensitivity);

// Edge strength at which marking starts: 0.6 at sensitivity 0 down to 0.02 at 1.
double threshold(double sensitivity);

// Opacity of a mark for an edge strength: 0 at the threshold, rising on a straight ramp of
// slope rampSlope to 1 at the threshold plus 0.05, and clamped to 0...1.
double rampAlpha(double strength, double sensitivity);

} // namespace tarvo::FocusPeaking
