/*
 * Keeps the bounds origin valid by passing it through constrained() after each change of viewport,
 * document, magnification or inset. Sizes in document units are the viewport's divided by the
 * magnification, so the same origin can be valid at one zoom and not at another.
 */
#include "Views/Loupe/ZoomDocument.h"

#include <algorithm>
#include <cmath>

namespace tarvo {

namespace {
double clampAxis(double value, double lo, double hi)
{
    // The negated comparison is also true for NaN, which therefore ends at the lower bound.
    if (!(value >= lo))
        return lo;
    return value > hi ? hi : value;
}
} // namespace

void ZoomDocument::setViewportSize(QSizeF size)
{
    m_viewport = size;
    m_origin = constrained(m_origin);
}

void ZoomDocument::setDocumentSize(QSizeF size)
{
    m_document = size;
    m_origin = constrained(m_origin);
}

double ZoomDocument::clampedMagnification(double magnification)
{
    if (std::isnan(magnification))
        return 1;
    return std::clamp(magnification, minMagnification, maxMagnification);
}

void ZoomDocument::setMagnification(double magnification)
{
    // The centre must be read before the magnification changes, because clipBounds() depends on
    // it.
    const QPointF centre = clipBounds().center();
    m_magnification = clampedMagnification(magnification);
    const QSizeF visible = visibleSize();
    m_origin = constrained({centre.x() - visible.width() / 2, centre.y() - visible.height() / 2});
}

void ZoomDocument::setBoundsOrigin(QPointF origin)
{
    m_origin = constrained(origin);
}

QSizeF ZoomDocument::visibleSize() const
{
    return m_viewport / m_magnification;
}

QRectF ZoomDocument::clipBounds() const
{
    return {m_origin, visibleSize()};
}

void ZoomDocument::setFitTopInset(double inset)
{
    m_fitTopInset = inset;
    m_origin = constrained(m_origin);
}

QPointF ZoomDocument::constrained(QPointF proposed) const
{
    // Without a document there is nothing to clamp against, so the proposal is kept as it is.
    if (m_document.isEmpty())
        return proposed;
    const QSizeF visible = visibleSize();
    const double d_w = m_document.width();
    const double d_h = m_document.height();
    // The plain rule first: stay inside the document, pinned to its start when it is smaller.
    QPointF r(clampAxis(proposed.x(), 0, std::max(d_w - visible.width(), 0.0)),
              clampAxis(proposed.y(), 0, std::max(d_h - visible.height(), 0.0)));
    if (d_w < visible.width())
        r.setX((d_w - visible.width()) / 2);
    if (d_h < visible.height()) {
        // With a visible height of 600, a document of 400 and an inset of 40, y becomes -100 + 20
        // = -80: 80 free below, 120 above. An inset beyond the gap gives 0, the document resting
        // on the bottom edge.
        const double gap = visible.height() - d_h;
        const double scale = std::max(m_magnification, 0.0001);
        const double inset = m_fitTopInset / scale;
        const double offset = inset >= 0 ? std::min(inset, gap) : 0;
        r.setY((d_h - visible.height()) / 2 + offset / 2);
    }
    return r;
}

QPointF ZoomDocument::documentPoint(QPointF viewportPoint) const
{
    return m_origin + viewportPoint / m_magnification;
}

QPointF ZoomDocument::viewportPoint(QPointF documentPoint) const
{
    return (documentPoint - m_origin) * m_magnification;
}

} // namespace tarvo
