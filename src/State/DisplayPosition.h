#pragma once
// The cursor's 1-based place among the tiles (under stacking) or the photos shown.

namespace tarvo {

struct DisplayPosition {
    int index = 0;
    int total = 0;
    bool operator==(const DisplayPosition&) const = default;
};

} // namespace tarvo
