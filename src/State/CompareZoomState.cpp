/*
 * Holds three zooms, one used by both panes while synced and one for each pane while separate,
 * with m_synced deciding which of them a read or write reaches. Toggling actual size and
 * magnifying read through zoom() and write through setZoom(), so they work the same in both modes.
 * Switching modes first copies the current zoom into the stores the new mode will read. The unit
 * conversions are left to LoupeMath.
 */
#include "State/CompareZoomState.h"

#include "State/LoupeMath.h"

namespace tarvo {

bool CompareZoomState::PaneZoom::isZoomed() const
{
    // Actual size is negative, so the threshold alone would miss it; 1.0005 still counts as fit.
    return factor == actualSize || factor > 1.001;
}

CompareZoomState& CompareZoomState::shared()
{
    static CompareZoomState* state = new CompareZoomState; // lives for the whole process
    return *state;
}

CompareZoomState::CompareZoomState(QObject* parent) : QObject(parent) {}

CompareZoomState::PaneZoom CompareZoomState::zoom(ComparePane pane) const
{
    if (m_synced)
        return m_shared;
    return pane == ComparePane::left ? m_left : m_right;
}

void CompareZoomState::setZoom(const PaneZoom& zoom, ComparePane pane)
{
    if (m_synced)
        assignShared(zoom);
    else if (pane == ComparePane::left)
        assignLeft(zoom);
    else
        assignRight(zoom);
}

void CompareZoomState::toggleSync(ComparePane activePane)
{
    if (m_synced) {
        // Both panes continue from the zoom they showed together.
        const PaneZoom together = m_shared;
        assignLeft(together);
        assignRight(together);
    } else {
        // Both panes jump to the zoom of the pane the user was working in.
        assignShared(activePane == ComparePane::left ? m_left : m_right);
    }
    // Flipped after the copies, so a slot on syncedChanged already reads the new mode's zoom.
    m_synced = !m_synced;
    Q_EMIT syncedChanged(m_synced);
}

void CompareZoomState::resetToFit()
{
    assignShared(PaneZoom::fit());
    assignLeft(PaneZoom::fit());
    assignRight(PaneZoom::fit());
}

void CompareZoomState::toggleActualSizeActive(ComparePane activePane)
{
    const PaneZoom z = zoom(activePane);
    // Only the centre survives: factor 2 goes to 1.0, and the next toggle gives actual size, not
    // 2.
    setZoom({z.isZoomed() ? 1.0 : actualSize, z.center}, activePane);
}

void CompareZoomState::magnifyActive(double multiplier, ComparePane activePane)
{
    const PaneZoom z = zoom(activePane);
    // From actual size the step is taken as if from fit.
    const double raw = z.factor == actualSize ? multiplier : z.factor * multiplier;
    // The floor keeps a shrinking step from going below fit: 1.2 × 0.5 = 0.6 is stored as 1.0.
    setZoom({raw > 1 ? raw : 1.0, z.center}, activePane);
}

double CompareZoomState::magnification(double factor, double fit)
{
    return LoupeMath::magnification(factor, fit);
}

double CompareZoomState::factor(double magnification, double fit)
{
    return LoupeMath::factor(magnification, fit);
}

QPointF CompareZoomState::docPoint(QPointF center, QSizeF docSize)
{
    return LoupeMath::docPoint(center, docSize);
}

QPointF CompareZoomState::normalizedCenter(QPointF point, QSizeF docSize)
{
    return LoupeMath::normalizedCenter(point, docSize);
}

void CompareZoomState::assignShared(const PaneZoom& zoom)
{
    m_shared = zoom;
    Q_EMIT sharedZoomChanged();
}

void CompareZoomState::assignLeft(const PaneZoom& zoom)
{
    m_left = zoom;
    Q_EMIT leftZoomChanged();
}

void CompareZoomState::assignRight(const PaneZoom& zoom)
{
    m_right = zoom;
    Q_EMIT rightZoomChanged();
}

} // namespace tarvo
