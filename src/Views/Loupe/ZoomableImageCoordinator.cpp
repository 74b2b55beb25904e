/*
 * Ties the scroll geometry to its listeners: changes of position pass through setBoundsOrigin()
 * and reflect(), which emits changed() and, while listening, schedules a new ink measurement. An
 * update pass stores its inputs and then runs loading, layers and compare zoom in a fixed order.
 * Zoom animation is one 0-to-1 animation that interpolates between stored start and end geometry.
 * Starting and stopping are paired, and stopping cancels the pending work.
 */
#include "Views/Loupe/ZoomableImageCoordinator.h"

#include "Platform/LoupeProbe.h"
#include "State/LoupeZoomState.h"
#include "State/NotificationCenter.h"

#include <cmath>

namespace tarvo {

ZoomableImageCoordinator::ZoomableImageCoordinator(bool interactiveZoom, bool comparePane, QObject* parent)
    : ZoomableImageCoordinator(interactiveZoom, comparePane, Services{}, parent)
{
}

ZoomableImageCoordinator::ZoomableImageCoordinator(bool interactiveZoom, bool comparePane, Services services,
                                                   QObject* parent)
    : QObject(parent), m_services(std::move(services)),
      m_cache(m_services.cache ? *m_services.cache : LoupePreviewCache::shared()),
      m_queue(m_services.queue ? *m_services.queue : MainQueue::standard()),
      m_interactiveZoom(interactiveZoom), m_isComparePane(comparePane)
{
    m_fullDecodePool.setMaxThreadCount(2);
    m_fullDecodePool.setObjectName(QStringLiteral("loupe-full-decode"));
    m_animation.setDuration(zoomAnimationMs);
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    m_animation.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // Going from 1 to 4, the halfway value is 2 rather than 2.5, so each equal step of t
        // multiplies the scale by the same factor.
        const double t = value.toDouble();
        // Interpolating the scale geometrically keeps the zoom speed even.
        const double m =
            m_animFromMagnification * std::pow(m_animToMagnification / m_animFromMagnification, t);
        // Magnification comes first because setting it recentres the origin, and because the
        // origin is constrained against the new visible size.
        m_document.setMagnification(m);
        setBoundsOrigin(m_animFromOrigin + (m_animToOrigin - m_animFromOrigin) * t);
    });
}

ZoomableImageCoordinator::~ZoomableImageCoordinator()
{
    // Pending work is cancelled before the wait, and the wait keeps the members alive until
    // running decodes have ended.
    stopListening();
    m_fullDecodePool.waitForDone();
}

void ZoomableImageCoordinator::update(const ZoomableImageInputs& inputs)
{
    // All of these are stored before load(), so the later steps work with the values of this pass.
    m_overlays = inputs.overlays;
    m_neighbors = inputs.neighbors;
    m_compareZoom = inputs.compareZoom;
    m_comparePane = inputs.comparePane;
    m_chromeInk = inputs.chromeInk;
    m_chromeInsets = inputs.chromeInsets;
    applyFitTopInset(inputs.fitTopInset);
    load(inputs.asset);
    updatePeaking();
    updateClipping();
    applyCompareZoomIfNeeded();
}

void ZoomableImageCoordinator::startListening()
{
    if (m_listening)
        return;
    m_listening = true;
    if (m_interactiveZoom) {
        // The guarded pointer turns a late notification into a no-op once the coordinator is gone.
        QPointer<ZoomableImageCoordinator> self(this);
        m_observer = NotificationCenter::shared().observe(
            LoupeCommand::notificationName(), this, [self](const QVariantMap& userInfo) {
                if (!self)
                    return;
                if (const std::optional<LoupeCommand> command = LoupeCommand::from(userInfo))
                    self->handle(*command);
            });
    }
}

void ZoomableImageCoordinator::stopListening()
{
    if (m_observer)
        disconnect(m_observer);
    m_observer = {};
    m_listening = false;
    // A zoom animation stops where it is; the geometry does not jump to its target.
    m_animation.stop();
    m_chromeInkWork.cancel();
    m_chromeInkWork = {};
    m_settleWork.cancel();
    m_settleWork = {};
    m_zoomSettle.cancel();
    m_zoomSettle = {};
    m_fullDecodeTask.cancel();
    m_fullDecodeTask = {};
}

void ZoomableImageCoordinator::frameDidChange(QSizeF viewportSize)
{
    if (m_document.viewportSize() == viewportSize)
        return;
    m_document.setViewportSize(viewportSize);
    reflect();
    // A surface with a shared compare zoom applies that again for the new size and skips the
    // initial fit.
    if (m_compareZoom) {
        applyCompareZoom();
        return;
    }
    // The initial fit waits until a fit can be computed, so a resize that comes too early leaves
    // the flag unset and the next one tries again.
    if (!m_fittedOnce) {
        if (const std::optional<double> fit = fitMagnification()) {
            m_fittedOnce = true;
            setMagnification(*fit, true, false, true);
        }
    }
}

QSizeF ZoomableImageCoordinator::viewportSize() const
{
    return m_document.viewportSize();
}

void ZoomableImageCoordinator::renewMagToken()
{
    // The new token makes delayed work from the previous zoom stale, and stopping the animation
    // keeps its next step from overwriting the new geometry.
    m_magToken = m_tokens.bump();
    m_animation.stop();
    m_zoomSettle.cancel();
}

void ZoomableImageCoordinator::reflect()
{
    Q_EMIT changed();
    if (m_listening)
        scheduleChromeInkRefresh(); // the clip view's bounds observer
}

void ZoomableImageCoordinator::setBoundsOrigin(QPointF origin)
{
    m_document.setBoundsOrigin(origin);
    reflect();
}

void ZoomableImageCoordinator::applyGeometry(double magnification, QPointF origin)
{
    // The order matters here as in the animation: setting the origin first would lose it to the
    // recentring.
    m_document.setMagnification(magnification);
    setBoundsOrigin(origin);
}

void ZoomableImageCoordinator::publishLoupeZoomed(bool zoomed)
{
    LoupeZoomState::shared().setZoomed(zoomed);
}

QString ZoomableImageCoordinator::loadedId() const
{
    // Before the first load there is no revision, and a question mark stands in for the id.
    return m_loadedRevision ? m_loadedRevision->id : QStringLiteral("?");
}

void ZoomableImageCoordinator::probe(const QString& name, const QString& id, const QString& detail) const
{
    LoupeProbe::event(name, id, detail);
}

} // namespace tarvo
