/*
 * Holds one zoom flag for the process; setZoomed() stores it before signalling, so a slot that
 * asks isZoomed() gets the new value.
 */
#include "State/LoupeZoomState.h"

namespace tarvo {

LoupeZoomState& LoupeZoomState::shared()
{
    static LoupeZoomState* state = new LoupeZoomState; // lives for the whole process
    return *state;
}

void LoupeZoomState::setZoomed(bool zoomed)
{
    m_zoomed = zoomed;
    Q_EMIT isZoomedChanged(zoomed);
}

bool LoupeZoomState::zoomedBeyondFit(double magnification, std::optional<double> fit)
{
    // The margin absorbs rounding: at a fit of 0.25, 0.2505 is still fit.
    return fit && magnification > *fit + 0.001;
}

} // namespace tarvo
