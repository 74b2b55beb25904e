// The zoom engine and the compare-pane zoom of a zoomable surface.
#include "Views/Loupe/ZoomableImageCoordinator.h"

#include "State/LoupeMath.h"
#include "State/LoupeZoomState.h"

#include <cmath>

namespace tarvo {

namespace {
// Applied inside an exponential, so equal scrolls up and down cancel out and each step feels alike
// at any size.
constexpr double scrollZoomRate = 0.005;
constexpr double zoomedFactor = 1.001;
// Captures that differ from the applied compare zoom by less than both tolerances count as the
// same zoom.
constexpr double captureFactorTolerance = 0.002;
constexpr double captureCentreTolerance = 0.003;
} // namespace

// Gives the largest magnification at which the whole photo fits below the top inset. A viewport of
// 1000 x 700 with an inset of 100 and a photo of 4000 x 3000 gives min(0.25, 0.2) = 0.2. Small
// photos are enlarged, as nothing caps the result at 1, and an inset taller than the viewport
// leaves a height of 1 rather than a negative one.
std::optional<double> ZoomableImageCoordinator::fitMagnification() const
{
    if (displayedImage().isNull())
        return std::nullopt;
    const QSizeF viewport = viewportSize();
    const QSizeF image = displayedImage().size();
    if (!(viewport.width() > 0 && image.width() > 0 && image.height() > 0))
        return std::nullopt;
    const double fit = std::min(viewport.width() / image.width(),
                                std::max(viewport.height() - m_fitTopInset, 1.0) / image.height());
    return std::max(fit, ZoomDocument::minMagnification);
}

bool ZoomableImageCoordinator::isZoomed(double magnification) const
{
    return LoupeZoomState::zoomedBeyondFit(magnification, fitMagnification());
}

void ZoomableImageCoordinator::setMagnification(double target, bool centeredOnViewport, bool animated,
                                                bool isFit)
{
    Q_UNUSED(centeredOnViewport) // every caller keeps the viewport's centre
    setMagnificationAbout(target, m_document.clipBounds().center(), animated, isFit);
}

// The common end of the command zooms and the fits. The target is clamped first because the
// visible area depends on it: 1000 points at magnification 2 show 500 document units. The origin
// lies half that area from the centre before it is settled against the document frame.
void ZoomableImageCoordinator::setMagnificationAbout(double target, QPointF centre, bool animated, bool isFit)
{
    const double m = ZoomDocument::clampedMagnification(target);
    renewMagToken();
    const QSizeF visible = viewportSize() / m;
    const QPointF origin =
        LoupeMath::settledOrigin({centre.x() - visible.width() / 2, centre.y() - visible.height() / 2},
                                 visible, m_document.documentFrame());

    if (animated && m_services.animates && m_document.magnification() > 0) {
        m_animFromMagnification = m_document.magnification();
        m_animFromOrigin = m_document.boundsOrigin();
        m_animToMagnification = m;
        m_animToOrigin = origin;
        m_animation.start();
    } else {
        applyGeometry(m, origin);
    }
    if (animated) {
        // The exact end state once the animation is over, unless a newer zoom or load came first.
        QPointer<ZoomableImageCoordinator> self(this);
        // The token was renewed above, so any later zoom or load makes this settle recognise
        // itself as outdated.
        const std::uint64_t token = m_magToken;
        m_zoomSettle = m_queue.after(zoomSettleMs, [self, token, m, origin] {
            if (self && self->m_magToken == token) {
                self->m_animation.stop();
                self->applyGeometry(m, origin);
            }
        });
    }

    // A fit is never zoomed by definition, so rounding in the comparison cannot mark it as one.
    const bool zoomed = isFit ? false : isZoomed(m);
    if (m_interactiveZoom)
        publishLoupeZoomed(zoomed);
    // Decides whether load() carries the zoom to the next photo. Going beyond fit also asks for
    // the full image, and returning to fit forgets a carried zoom.
    m_userZoomed = zoomed;
    if (zoomed)
        ensureFullImage(ZoomTaskPriority::userInitiated);
    else
        m_stickyZoom.reset();
    scheduleChromeInkRefresh();
}

void ZoomableImageCoordinator::magnify(double factor)
{
    setMagnification(m_document.magnification() * factor, true, true, false);
}

void ZoomableImageCoordinator::zoomToActualSize(bool animated)
{
    setMagnification(1.0, true, animated, false);
}

void ZoomableImageCoordinator::fitToWindow(bool animated)
{
    if (const std::optional<double> fit = fitMagnification()) {
        // Tells apply to keep the geometry when the full image replaces the preview, and makes a
        // still queued first fit do nothing.
        m_fittedOnce = true;
        setMagnification(*fit, true, animated, true);
    }
}

void ZoomableImageCoordinator::toggleZoom()
{
    const std::optional<double> fit = fitMagnification();
    if (!fit)
        return;
    if (std::abs(m_document.magnification() - *fit) < zoomedTolerance) {
        setMagnification(1.0, true, true, false);
    } else {
        m_fittedOnce = true;
        setMagnification(*fit, true, true, true);
    }
}

void ZoomableImageCoordinator::pan(double dx, double dy)
{
    if (m_document.documentSize().isEmpty())
        return;
    const QRectF b = m_document.clipBounds();
    // The steps are fractions of the visible area: dx 0.5 with 800 units visible moves 400 to the
    // right. A positive dy lowers the origin, since y points up, and so moves down the photo.
    const QPointF origin = LoupeMath::clampOrigin({b.left() + b.width() * dx, b.top() - b.height() * dy},
                                                  b.size(), m_document.documentFrame());
    setBoundsOrigin(origin);
    scheduleChromeInkRefresh();
}

void ZoomableImageCoordinator::handle(const LoupeCommand& command)
{
    switch (command.kind) {
    case LoupeCommand::Kind::magnify:
        magnify(command.multiplier);
        break;
    case LoupeCommand::Kind::pan:
        pan(command.dx, command.dy);
        break;
    case LoupeCommand::Kind::toggleZoom:
        toggleZoom();
        break;
    case LoupeCommand::Kind::actualSize:
        zoomToActualSize(true);
        break;
    case LoupeCommand::Kind::resetFit:
        fitToWindow(true);
        break;
    case LoupeCommand::Kind::toggleFocusPeaking:
    case LoupeCommand::Kind::toggleHistogram:
    case LoupeCommand::Kind::toggleClipping:
        break; // the overlay model obeys these itself
    }
}

void ZoomableImageCoordinator::scrollZoom(double deltaY, QPointF pointer)
{
    if (m_document.documentSize().isEmpty())
        return;
    // Done before the checks below, so even a wheel event that changes nothing withdraws a pending
    // zoom settle.
    renewMagToken();
    if (deltaY == 0 || !std::isfinite(deltaY))
        return;
    const double m0 = m_document.magnification();
    const double m = ZoomDocument::clampedMagnification(std::exp(deltaY * scrollZoomRate) * m0);
    if (std::abs(m - m0) <= 0.0001)
        return;
    const QSizeF viewport = viewportSize();
    const QPointF anchor = m_document.documentPoint(pointer);
    const double fx = viewport.width() > 0 ? pointer.x() / viewport.width() : 0.5;
    const double fy = viewport.height() > 0 ? pointer.y() / viewport.height() : 0.5;
    const QSizeF visible = viewport / m;
    // Keeps the document point under the pointer in place. With the pointer at a quarter of the
    // width, an anchor at x 1000 and 800 units visible, the left edge goes to 1000 - 200 = 800,
    // unless settling moves it to suit the document frame.
    const QPointF origin =
        LoupeMath::settledOrigin({anchor.x() - fx * visible.width(), anchor.y() - fy * visible.height()},
                                 visible, m_document.documentFrame());
    applyGeometry(m, origin);
    const bool zoomed = isZoomed(m);
    if (!m_compareZoom) {
        if (m_interactiveZoom)
            publishLoupeZoomed(zoomed); // userZoomed keeps its value: not carried to the next photo
    } else {
        // Published at each wheel step, whereas scrollBy leaves it to liveScrollDidEnd.
        captureCompareZoom();
    }
    if (zoomed)
        ensureFullImage(ZoomTaskPriority::userInitiated);
}

void ZoomableImageCoordinator::scrollBy(QPointF delta)
{
    if (m_document.documentSize().isEmpty())
        return;
    // The delta is in viewport points: 40 of them at magnification 0.5 are 80 document units, so
    // the photo keeps pace with the fingers at any zoom.
    setBoundsOrigin(m_document.boundsOrigin() + delta / m_document.magnification());
}

void ZoomableImageCoordinator::liveScrollDidEnd()
{
    if (m_compareZoom)
        captureCompareZoom();
}

// Handles one step of a running pinch; a delta of 0.1 at 0.5 gives 0.55. The anchor must be read
// before the magnification changes, and a running animation is stopped so that it does not write
// over the gesture. Zoom state and full image wait for magnificationDidChangeExternally.
void ZoomableImageCoordinator::pinch(double delta, QPointF pointer)
{
    if (!allowsMagnification() || m_document.documentSize().isEmpty() || !std::isfinite(delta))
        return;
    m_animation.stop();
    const QPointF anchor = m_document.documentPoint(pointer);
    const double m = ZoomDocument::clampedMagnification(m_document.magnification() * (1 + delta));
    m_document.setMagnification(m);
    setBoundsOrigin(anchor - pointer / m);
}

void ZoomableImageCoordinator::magnificationDidChangeExternally()
{
    renewMagToken();
    const bool zoomed = isZoomed(m_document.magnification());
    if (!m_compareZoom) {
        if (m_interactiveZoom)
            publishLoupeZoomed(zoomed);
        // Unlike a scroll zoom, a finished pinch counts as the user's zoom and is carried to the
        // next photo.
        m_userZoomed = zoomed;
    } else {
        captureCompareZoom();
    }
    if (zoomed)
        ensureFullImage(ZoomTaskPriority::userInitiated);
    scheduleChromeInkRefresh();
}

void ZoomableImageCoordinator::applyFitTopInset(double inset)
{
    const double v = inset >= 0 ? inset : 0; // NaN too
    const double delta = std::abs(v - m_fitTopInset);
    m_fitTopInset = v;
    m_document.setFitTopInset(v);
    // Refits only for a change of more than half a point, and not over the user's own zoom, which
    // keeps its magnification while the new inset is still stored.
    if (delta > 0.5 && !m_userZoomed) {
        if (const std::optional<double> fit = fitMagnification()) {
            m_fittedOnce = true;
            setMagnification(*fit, true, false, true);
        }
    }
}

double ZoomableImageCoordinator::magnificationOf(const CompareZoomState::PaneZoom& zoom, double fit) const
{
    return ZoomDocument::clampedMagnification(LoupeMath::magnification(zoom.factor, fit));
}

// The result is a raw origin that puts the zoom's centre mid-viewport and may lie outside the
// document; both callers pass it through settledOrigin.
QPointF ZoomableImageCoordinator::proposalFor(const CompareZoomState::PaneZoom& zoom, QSizeF visible) const
{
    const QPointF point = LoupeMath::docPoint(zoom.center, m_document.documentSize());
    return {point.x() - visible.width() * 0.5, point.y() - visible.height() * 0.5};
}

// Actual size is tested by equality because it is a marker value, not a multiple of fit that could
// be compared with the threshold.
bool ZoomableImageCoordinator::isStickyApplicable(const std::optional<CompareZoomState::PaneZoom>& zoom)
{
    return zoom && (zoom->factor > zoomedFactor || zoom->factor == LoupeMath::actualSizeFactor);
}

// Restores the zoom carried from the previous photo, without animation, on this photo's own fit.
// The magnification can therefore differ from before while the factor and relative centre stay.
// The result is checked anew, so it may turn out not to count as zoomed.
void ZoomableImageCoordinator::applyLoupeStickyZoom(const CompareZoomState::PaneZoom& zoom)
{
    const std::optional<double> fit = fitMagnification();
    if (fit && !m_document.documentSize().isEmpty()) {
        const double target = magnificationOf(zoom, *fit);
        const QSizeF visible = viewportSize() / target;
        applyGeometry(target, LoupeMath::settledOrigin(proposalFor(zoom, visible), visible,
                                                       m_document.documentFrame()));
        m_fittedOnce = true;
        m_userZoomed = isZoomed(target);
        if (m_interactiveZoom)
            publishLoupeZoomed(m_userZoomed);
        if (m_userZoomed)
            ensureFullImage(ZoomTaskPriority::userInitiated);
        return;
    }
    if (displayedImage().isNull())
        return;
    // No layout yet: try again on the next turn until a fit exists or a new load intervenes.
    QPointer<ZoomableImageCoordinator> self(this);
    const std::uint64_t token = m_loadToken;
    // The sticky zoom is read again on each try, so the retries also end when a fit has cleared
    // it.
    m_queue.after(0, [self, token] {
        if (self && self->m_loadToken == token && isStickyApplicable(self->m_stickyZoom))
            self->applyLoupeStickyZoom(*self->m_stickyZoom);
    });
}

// --- compare panes ---------------------------------------------------------------------------

void ZoomableImageCoordinator::applyCompareZoom()
{
    if (!m_compareZoom || !m_comparePane || m_document.documentSize().isEmpty())
        return;
    const std::optional<double> fit = fitMagnification();
    if (!fit) {
        if (displayedImage().isNull())
            return;
        QPointer<ZoomableImageCoordinator> self(this);
        const std::uint64_t token = m_loadToken;
        // Repeats each turn until a fit exists; the token ends the chain when another photo is
        // loaded.
        m_queue.after(0, [self, token] {
            if (self && self->m_loadToken == token)
                self->applyCompareZoom();
        });
        return;
    }
    const CompareZoomState::PaneZoom z = m_compareZoom->zoom(*m_comparePane);
    const double target = magnificationOf(z, *fit);
    // While this is set captureCompareZoom returns at once, so geometry changed by applying a zoom
    // is not written back as if it were a gesture.
    m_isApplyingCompareZoom = true;
    const QSizeF visible = viewportSize() / target;
    applyGeometry(target,
                  LoupeMath::settledOrigin(proposalFor(z, visible), visible, m_document.documentFrame()));
    m_isApplyingCompareZoom = false;
    m_fittedOnce = true;

    if (z.factor != LoupeMath::actualSizeFactor) {
        m_appliedCompareZoom = z;
        if (z.factor > zoomedFactor)
            ensureFullImage(ZoomTaskPriority::userInitiated);
        return;
    }
    if (m_compareZoom->synced()) {
        m_appliedCompareZoom = z; // both panes keep actual size although their fits differ
    } else {
        // With a fit of 0.25 actual size is the factor 1 / 0.25 = 4. A fit of 2 would give 0.5,
        // which is raised to 1, so the stored factor does not fall below fit.
        const double f = *fit > 0 ? std::max(1 / *fit, 1.0) : 1.0;
        const CompareZoomState::PaneZoom concrete{f, z.center};
        m_appliedCompareZoom = concrete;
        // The stored zoom becomes a concrete factor later gestures and keys can work from.
        QPointer<ZoomableImageCoordinator> self(this);
        // Queued so that the compare state does not change in the middle of applying it. By then
        // the panes may be synced or the zoom replaced, hence both are checked again before
        // writing.
        m_queue.after(0, [self, concrete] {
            if (!self || !self->m_compareZoom || !self->m_comparePane || self->m_compareZoom->synced())
                return;
            if (self->m_compareZoom->zoom(*self->m_comparePane).factor == LoupeMath::actualSizeFactor)
                self->m_compareZoom->setZoom(concrete, *self->m_comparePane);
        });
    }
    ensureFullImage(ZoomTaskPriority::userInitiated);
}

void ZoomableImageCoordinator::applyCompareZoomIfNeeded()
{
    if (!m_compareZoom || !m_comparePane)
        return;
    const CompareZoomState::PaneZoom z = m_compareZoom->zoom(*m_comparePane);
    // An exact comparison suffices, because a pane records the very value it publishes and so
    // skips the echo of its own change.
    if (!m_appliedCompareZoom || !(*m_appliedCompareZoom == z))
        applyCompareZoom();
}

void ZoomableImageCoordinator::captureCompareZoom()
{
    if (m_isApplyingCompareZoom || !m_compareZoom || !m_comparePane || m_document.documentSize().isEmpty())
        return;
    const std::optional<double> fit = fitMagnification();
    if (!fit)
        return;
    const double f = LoupeMath::factor(m_document.magnification(), *fit);
    const QPointF c =
        LoupeMath::normalizedCenter(m_document.clipBounds().center(), m_document.documentSize());
    // With a factor of 2 applied, a reading of 2.001 and an unmoved centre publish nothing.
    // Otherwise small shifts from settling could pass back and forth between synced panes.
    if (m_appliedCompareZoom && std::abs(m_appliedCompareZoom->factor - f) < captureFactorTolerance &&
        std::abs(m_appliedCompareZoom->center.x() - c.x()) < captureCentreTolerance &&
        std::abs(m_appliedCompareZoom->center.y() - c.y()) < captureCentreTolerance)
        return;
    const CompareZoomState::PaneZoom captured{f, c};
    m_appliedCompareZoom = captured; // first, so this pane recognises its own change coming back
    m_compareZoom->setZoom(captured, *m_comparePane);
}

} // namespace tarvo
