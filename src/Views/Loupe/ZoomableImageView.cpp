/*
 * Connects a Qt widget to the coordinator that owns the image, the zoom geometry and the overlay
 * layers. New inputs, and later changes in the observed models, lead to an update pass that
 * reports the widget's size and then hands the inputs over; the coordinator's change signal in
 * turn schedules a repaint. Painting only reads the coordinator's state. Wheel and pinch positions
 * are flipped first, because the document's y axis points up and the widget's points down. The end
 * of a scroll or pinch is reported separately, since the coordinator publishes some results only
 * then.
 */
#include "Views/Loupe/ZoomableImageView.h"

#include "Localization/L10n.h"

#include <QNativeGestureEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWheelEvent>

namespace tarvo {

namespace {
// Points one notch of a plain mouse wheel scrolls, and the zoom delta one notch of Alt+wheel gives.
constexpr double pointsPerNotch = 40;
// A wheel notch is 120 angle units, so it gives a delta of 10, which scrollZoom turns into a
// factor of exp(0.05), about 1.05.
constexpr double zoomDeltaPerNotch = 10;
} // namespace

ZoomableImageView::ZoomableImageView(bool interactiveZoom, bool comparePane, QWidget* parent)
    : ZoomableImageView(interactiveZoom, comparePane, ZoomableImageCoordinator::Services{}, parent)
{
}

ZoomableImageView::ZoomableImageView(bool interactiveZoom, bool comparePane,
                                     ZoomableImageCoordinator::Services services, QWidget* parent)
    : QWidget(parent),
      m_coordinator(new ZoomableImageCoordinator(interactiveZoom, comparePane, std::move(services), this))
{
    m_inputs.interactiveZoom = interactiveZoom;
    setAttribute(Qt::WA_AcceptTouchEvents, false);
    setFocusPolicy(Qt::NoFocus);
    connect(m_coordinator, &ZoomableImageCoordinator::changed, this, qOverload<>(&QWidget::update));
    m_coordinator->startListening();
    m_coordinator->applyFitTopInset(0);
}

ZoomableImageView::~ZoomableImageView()
{
    // Cut by hand because QObject's destructor would drop them only after this class's members are
    // gone, and a model change must not start an update pass meanwhile.
    for (const QMetaObject::Connection& connection : std::as_const(m_inputConnections))
        disconnect(connection);
    m_coordinator->stopListening();
}

void ZoomableImageView::setInputs(const ZoomableImageInputs& inputs)
{
    // Compared before m_inputs is overwritten. Connections are rebuilt only for a different source
    // object or when none exist, while the update pass runs on each call.
    const bool sameSources =
        inputs.overlays == m_inputs.overlays && inputs.compareZoom == m_inputs.compareZoom;
    m_inputs = inputs;
    if (!sameSources || m_inputConnections.isEmpty())
        observeInputs();
    runUpdatePass();
}

void ZoomableImageView::observeInputs()
{
    for (const QMetaObject::Connection& connection : std::as_const(m_inputConnections))
        disconnect(connection);
    m_inputConnections.clear();
    const auto rerun = [this] { runUpdatePass(); };
    if (LoupeOverlayModel* overlays = m_inputs.overlays) {
        m_inputConnections << connect(overlays, &LoupeOverlayModel::peakingOnChanged, this, rerun)
                           << connect(overlays, &LoupeOverlayModel::histogramOnChanged, this, rerun)
                           << connect(overlays, &LoupeOverlayModel::clippingOnChanged, this, rerun)
                           << connect(overlays, &LoupeOverlayModel::peakingOverlayChanged, this, rerun)
                           << connect(overlays, &LoupeOverlayModel::clippingOverlayChanged, this, rerun);
    }
    if (CompareZoomState* compare = m_inputs.compareZoom) {
        m_inputConnections << connect(compare, &CompareZoomState::syncedChanged, this, rerun)
                           << connect(compare, &CompareZoomState::sharedZoomChanged, this, rerun)
                           << connect(compare, &CompareZoomState::leftZoomChanged, this, rerun)
                           << connect(compare, &CompareZoomState::rightZoomChanged, this, rerun);
    }
}

void ZoomableImageView::runUpdatePass()
{
    if (m_inUpdatePass)
        return; // a change published by this very pass; the pass reads the latest state anyway
    m_inUpdatePass = true;
    // A widget resized while hidden gets its resize event only when shown. One never given a size
    // has only the toolkit's default, which is no viewport: a photo fitted to it would keep that
    // fit once the real size arrives.
    if (testAttribute(Qt::WA_Resized))
        m_coordinator->frameDidChange(QSizeF(size()));
    // Comes after the size report, so that a photo loaded in this pass is fitted to the present
    // viewport.
    m_coordinator->update(m_inputs);
    m_inUpdatePass = false;
}

QRectF ZoomableImageView::widgetRect(const QRectF& documentRect) const
{
    const ZoomDocument& document = m_coordinator->document();
    const double m = document.magnification();
    const QPointF origin = document.boundsOrigin();
    // With a height of 600, magnification 0.5 and origin (0, 0), a document rectangle of 800 x
    // 1000 at (0, 0) lands at left 0, top 600 - 500 = 100, measuring 400 x 500.
    const double left = (documentRect.left() - origin.x()) * m;
    const double top = height() - (documentRect.bottom() - origin.y()) * m; // the document's top edge
    return {left, top, documentRect.width() * m, documentRect.height() * m};
}

QPointF ZoomableImageView::viewportPoint(QPointF widgetPoint) const
{
    // Only flips the y axis; magnification and origin are applied later, when the coordinator asks
    // the document for the point.
    return {widgetPoint.x(), height() - widgetPoint.y()};
}

void ZoomableImageView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const ZoomableImageCoordinator& c = *m_coordinator;
    const QImage& image = c.displayedImage();
    if (image.isNull()) {
        // A photo still loading leaves the surface blank; the message waits for the failed state.
        if (c.loadState() == ImageLoadState::failed) {
            painter.setPen(QColor(255, 255, 255, 140));
            painter.drawText(
                rect(), Qt::AlignCenter,
                L10n::tr(QStringLiteral("This photo could not be shown."),
                         "Shown in the loupe when neither the preview nor the photo itself could be "
                         "decoded"));
        }
        return;
    }
    const ZoomDocument& document = c.document();
    const double m = document.magnification();
    // Enlarged pixels stay sharp squares; reductions are smoothed.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, m < 1);

    // Only the visible part of the image is drawn, in image pixels (y down).
    const QRectF visibleDoc = document.clipBounds().intersected(document.documentFrame());
    if (visibleDoc.isEmpty())
        return;
    // In an image 1000 pixels high, a visible document range of y 200 to 500 becomes the rows from
    // 1000 - 500 = 500 down to 800.
    const QRectF source(visibleDoc.left(), image.height() - visibleDoc.bottom(), visibleDoc.width(),
                        visibleDoc.height());
    painter.drawImage(widgetRect(visibleDoc), image, source);

    // Layers are stretched over the whole photo's frame, not the visible part, so they line up
    // even if their resolution differs from the photo's.
    const QRectF imageRect = widgetRect(document.documentFrame());
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (c.peakingVisible() && !c.peakingImage().isNull())
        painter.drawImage(imageRect, c.peakingImage());
    if (c.clippingVisible() && !c.clippingImage().isNull())
        painter.drawImage(imageRect, c.clippingImage());
}

void ZoomableImageView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_coordinator->frameDidChange(QSizeF(event->size()));
}

void ZoomableImageView::wheelEvent(QWheelEvent* event)
{
    // The keypad flag is masked out so that it cannot spoil the exact comparison; Alt together
    // with another modifier scrolls instead of zooming.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::AltModifier && m_coordinator->allowsMagnification()) {
        // Some platforms turn Alt+wheel into a horizontal scroll; either axis zooms here.
        const QPoint pixels = event->pixelDelta();
        const QPoint angle = event->angleDelta();
        double dy = 0;
        if (!pixels.isNull())
            dy = pixels.y() != 0 ? pixels.y() : pixels.x();
        else
            dy = (angle.y() != 0 ? angle.y() : angle.x()) / 120.0 * zoomDeltaPerNotch;
        m_coordinator->scrollZoom(dy, viewportPoint(event->position()));
        event->accept();
        return;
    }
    // Pixel deltas are used as they are. A notch up without them gives 120 / 120 * 40 = 40 points,
    // which raises the origin and so reveals the photo's upper part.
    const QPointF delta = !event->pixelDelta().isNull()
                              ? QPointF(event->pixelDelta())
                              : QPointF(event->angleDelta()) / 120.0 * pointsPerNotch;
    // Content follows the fingers: scrolling up shows the upper part of the photo.
    m_coordinator->scrollBy({-delta.x(), delta.y()});
    // A plain wheel reports no phases, so each of its events counts as a finished scroll; a
    // touchpad's does so at its end.
    if (event->phase() == Qt::NoScrollPhase || event->phase() == Qt::ScrollEnd)
        m_coordinator->liveScrollDidEnd();
    event->accept();
}

bool ZoomableImageView::event(QEvent* event)
{
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (!m_coordinator->allowsMagnification())
            return QWidget::event(event);
        switch (gesture->gestureType()) {
        case Qt::BeginNativeGesture:
            m_pinching = false;
            break;
        case Qt::ZoomNativeGesture:
            m_pinching = true;
            m_coordinator->pinch(gesture->value(), viewportPoint(gesture->position()));
            break;
        case Qt::EndNativeGesture:
            // Begin and end also surround gestures without any zoom step, and those must not be
            // reported as a changed magnification.
            if (m_pinching)
                m_coordinator->magnificationDidChangeExternally();
            m_pinching = false;
            break;
        default:
            break;
        }
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

} // namespace tarvo
