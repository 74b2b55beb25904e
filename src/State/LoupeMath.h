#pragma once
// The arithmetic shared by the loupe, the compare panes and the zoom engine: zoom factors and
// magnifications, the fit, normalised centres and document points, scroll-origin rules and the
// prefetch order of neighbouring photos. Pure; nothing is rounded.
//
// A zoom factor is a multiple of the fit magnification (1 fit, 2 twice the fit); the sentinel -1
// means actual size (magnification 1.0); any other factor below 1 reads as fit. Document points
// run from the bottom-left (y up); a normalised centre runs from the top-left (y down).

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <vector>

namespace tarvo::LoupeMath {

inline constexpr double actualSizeFactor = -1;
inline constexpr double magnifyStep = 1.5;

double magnification(double factor, double fit);
double factor(double magnification, double fit);
std::optional<double> fitMagnification(QSizeF viewport, QSizeF image, double minMagnification);

QPointF docPoint(QPointF center, QSizeF docSize);
QPointF normalizedCenter(QPointF docPoint, QSizeF docSize);

// The origin that keeps an anchor at the same place (a fraction of the viewport) while zooming.
QPointF zoomCenteredOrigin(QPointF anchorInDoc, QPointF anchorFraction, QSizeF viewportInDoc);
// Kept inside the document; pinned to its start when the document is smaller than the view.
QPointF clampOrigin(QPointF origin, QSizeF visibleSize, const QRectF& docFrame);
// Kept inside the document; centred when the document is smaller (each axis on its own).
QPointF settledOrigin(QPointF proposed, QSizeF visibleSize, const QRectF& docFrame);
QPointF centeredOrigin(QPointF anchorInDoc, QSizeF visibleSize, const QRectF& docFrame);

// Positions after the selection (nearest first), then before it (nearest first).
std::vector<int> prefetchIndices(std::optional<int> selectionIndex, int count, int ahead, int behind);

} // namespace tarvo::LoupeMath
