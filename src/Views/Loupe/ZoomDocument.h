#pragma once
// The scroll geometry of one zoomable image surface, without any widget: the viewport size in
// points, the magnification, the visible part of the document (its bounds origin) and the
// document, which is the image at one unit per pixel with its frame at (0, 0).
//
// Document and viewport coordinates run from the bottom-left with y growing upwards, the way the
// zoom arithmetic and the normalised centres shared with the compare panes expect; the widget
// converts once at its edge. Every bounds change goes through the same constraint: the visible
// area stays inside a larger document, and a document smaller than the viewport is centred in
// the part of the viewport below the top inset.

#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace tarvo {

class ZoomDocument final {
public:
    static constexpr double minMagnification = 0.05;
    static constexpr double maxMagnification = 8.0;

    QSizeF viewportSize() const { return m_viewport; }
    void setViewportSize(QSizeF size);

    // An empty size means there is no document (no image shown).
    QSizeF documentSize() const { return m_document; }
    QRectF documentFrame() const { return {QPointF(0, 0), m_document}; }
    void setDocumentSize(QSizeF size);

    double magnification() const { return m_magnification; }
    // Clamped to the range; keeps the document point at the viewport's centre where it is.
    void setMagnification(double magnification);
    static double clampedMagnification(double magnification);

    QPointF boundsOrigin() const { return m_origin; }
    void setBoundsOrigin(QPointF origin);

    // The visible part of the document, document coordinates.
    QRectF clipBounds() const;
    QSizeF visibleSize() const; // viewport ÷ magnification

    double fitTopInset() const { return m_fitTopInset; }
    void setFitTopInset(double inset);

    // The bounds origin the surface really takes for a proposal: clamped into a larger document,
    // centred (below the top inset) on an axis where the document is smaller.
    QPointF constrained(QPointF proposed) const;

    QPointF documentPoint(QPointF viewportPoint) const;
    QPointF viewportPoint(QPointF documentPoint) const;

private:
    QSizeF m_viewport;
    QSizeF m_document;
    double m_magnification = 1;
    QPointF m_origin;
    double m_fitTopInset = 0;
};

} // namespace tarvo
