#pragma once
// The three overlay switches of a photo view and the rule by which the overlay commands change
// them: clipping can be switched on only while the histogram is on, and switching the histogram
// off takes clipping with it.

#include "State/CompareZoomState.h"
#include "State/LoupeCommand.h"

namespace tarvo {

struct OverlayToggleState {
    bool peakingOn = false;
    bool histogramOn = false;
    bool clippingOn = false;

    // Applies a toggle command; answers whether it was one that applies (toggleClipping applies
    // only while the histogram is on; zoom and pan commands never do).
    bool apply(const LoupeCommand& command);

    bool operator==(const OverlayToggleState&) const = default;
};

// The one set of switches the compare view keeps for both panes; only the active pane shows them.
struct CompareOverlayAssignment {
    OverlayToggleState toggles;

    void handle(const LoupeCommand& command) { toggles.apply(command); }
    OverlayToggleState visibleToggles(ComparePane pane, ComparePane active) const
    {
        return pane == active ? toggles : OverlayToggleState{};
    }

    bool operator==(const CompareOverlayAssignment&) const = default;
};

} // namespace tarvo
