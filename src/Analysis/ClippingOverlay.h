#pragma once
// A transparent image of the photo's size (at most 1600 pixels on the long edge) in which
// blown-out pixels are opaque red and blocked-up pixels opaque blue.

#include <QImage>

#include <optional>

namespace tarvo::ClippingOverlay {

inline constexpr int maxEdge = 1600;

// Nothing when no pixel is clipped, or the overlay cannot be made. The result is premultiplied
// ARGB, ready to be painted over the photo.
std::optional<QImage> image(const QImage& photo);

} // namespace tarvo::ClippingOverlay
