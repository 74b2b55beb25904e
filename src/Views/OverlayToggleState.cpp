/*
 * Flips the switches in place so that clipping is not left on without the histogram; a false
 * answer means nothing was changed.
 */
#include "Views/OverlayToggleState.h"

namespace tarvo {

bool OverlayToggleState::apply(const LoupeCommand& command)
{
    switch (command.kind) {
    case LoupeCommand::Kind::toggleFocusPeaking:
        peakingOn = !peakingOn;
        return true;
    case LoupeCommand::Kind::toggleHistogram:
        // Reads the histogram's old value, so it must come before the flip.
        if (histogramOn)
            clippingOn = false;
        histogramOn = !histogramOn;
        return true;
    case LoupeCommand::Kind::toggleClipping:
        if (!histogramOn)
            return false;
        clippingOn = !clippingOn;
        return true;
    default:
        return false;
    }
}

} // namespace tarvo
