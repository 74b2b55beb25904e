#pragma once
// The culling progress counts of the open shoot: photos, decided ones, selects and rejects.

#include <algorithm>

namespace tarvo {

struct TarvoProgress {
    int total = 0;
    int decided = 0;
    int selects = 0;
    int rejects = 0;
    int undecided() const { return std::max(total - decided, 0); }
    double fraction() const { return total == 0 ? 0.0 : static_cast<double>(decided) / total; }
    bool operator==(const TarvoProgress&) const = default;
};

} // namespace tarvo
