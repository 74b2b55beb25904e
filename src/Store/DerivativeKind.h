#pragma once
// The three JPEG derivatives kept for every photo, each a file in the photo's cache folder.

#include <QString>

#include <array>
#include <set>

namespace tarvo {

enum class DerivativeKind { thumb256, grid512, preview1600 };

using DerivativeKindSet = std::set<DerivativeKind>;

inline constexpr std::array allDerivativeKinds{DerivativeKind::thumb256, DerivativeKind::grid512,
                                               DerivativeKind::preview1600};

// "thumb.jpg", "grid.jpg" or "preview.jpg".
QString filename(DerivativeKind kind);

// The kinds made obsolete together when a photo's source file was replaced: all three.
DerivativeKindSet replacementInvalidationKinds();

} // namespace tarvo
