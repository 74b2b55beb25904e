#pragma once
// Which items of a photo's menu are enabled.

#include <QString>

#include <optional>

namespace tarvo {

class AppState;

struct PhotoActionAvailability {
    bool canActOnTarget = false;        // the menu's photo is a valid action target
    bool canCompareSelection = false;   // exactly two selected photos have tiles of their own
    bool canEditSelectedInVesk = false; // at least one selected photo has a tile of its own
    bool canEditShownInVesk = false;    // the grid shows at least one tile

    PhotoActionAvailability() = default;
    PhotoActionAvailability(const std::optional<QString>& targetID, AppState& appState);

    bool operator==(const PhotoActionAvailability&) const = default;
};

} // namespace tarvo
