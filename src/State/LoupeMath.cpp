/*
 * Computes zoom factors, scroll origins and prefetch order from the arguments alone, with no
 * state. The origin functions treat x and y separately through two axis rules, which differ only
 * when the document is smaller than the view. Several comparisons are written so that NaN ends in
 * a usable value.
 */
#include "State/LoupeMath.h"

#include <algorithm>
#include <cmath>

namespace tarvo::LoupeMath {

namespace {
// max(value, 1) that also reads NaN as 1 (fit).
double atLeastFit(double value)
{
    return value > 1 ? value : 1;
}

// min(max(value, lo), hi) that keeps a NaN origin inside too.
double clampAxis(double value, double lo, double hi)
{
    // Negated because NaN fails every comparison: `value < lo` would let it through.
    if (!(value >= lo))
        return lo;
    return value > hi ? hi : value;
}

double clampAxis(double origin, double visible, double frameMin, double frameLength)
{
    // The origin can travel only by what does not fit: a frame of 1000 and a view of 400 leave
    // 600. A larger view leaves 0, which pins the origin to frameMin.
    const double slack = std::max(frameLength - visible, 0.0);
    return clampAxis(origin, frameMin, frameMin + slack);
}

double settleAxis(double proposed, double visible, double frameMin, double frameLength)
{
    if (frameLength > visible)
        return clampAxis(proposed, frameMin, frameMin + frameLength - visible);
    // The proposal is ignored here: a frame of 1000 from 0 in a view of 1200 gives -100, a margin
    // of 100 on both sides.
    return frameMin + (frameLength - visible) * 0.5;
}
} // namespace

double magnification(double factor, double fit)
{
    // Must come before atLeastFit, which would turn the sentinel -1 into fit.
    if (factor == actualSizeFactor)
        return 1.0;
    return fit * atLeastFit(factor);
}

// Not a full inverse of magnification(): with a fit of 0.25, magnification 1.0 comes back as 4,
// not as the sentinel.
double factor(double magnification, double fit)
{
    if (fit > 0)
        return atLeastFit(magnification / fit);
    return 1;
}

std::optional<double> fitMagnification(QSizeF viewport, QSizeF image, double minMagnification)
{
    if (!(viewport.width() > 0 && viewport.height() > 0 && image.width() > 0 && image.height() > 0))
        return std::nullopt;
    // The smaller ratio shows the whole image: 6000 × 3000 in 1200 × 800 gives 0.2, not 0.267.
    const double fit = std::min(viewport.width() / image.width(), viewport.height() / image.height());
    return fit >= minMagnification || std::isnan(minMagnification) ? fit : minMagnification;
}

QPointF docPoint(QPointF center, QSizeF docSize)
{
    // The y axis is flipped: centre (0.25, 0.25) in 400 × 200 is the point (100, 150).
    return {center.x() * docSize.width(), (1 - center.y()) * docSize.height()};
}

QPointF normalizedCenter(QPointF point, QSizeF docSize)
{
    if (!(docSize.width() > 0 && docSize.height() > 0))
        return {0.5, 0.5};
    return {point.x() / docSize.width(), 1 - point.y() / docSize.height()};
}

// The result may lie outside the document; this function does not clamp it.
QPointF zoomCenteredOrigin(QPointF anchor, QPointF fraction, QSizeF viewportInDoc)
{
    return {anchor.x() - fraction.x() * viewportInDoc.width(),
            anchor.y() - fraction.y() * viewportInDoc.height()};
}

QPointF clampOrigin(QPointF origin, QSizeF visible, const QRectF& frame)
{
    return {clampAxis(origin.x(), visible.width(), frame.x(), frame.width()),
            clampAxis(origin.y(), visible.height(), frame.y(), frame.height())};
}

QPointF settledOrigin(QPointF proposed, QSizeF visible, const QRectF& frame)
{
    return {settleAxis(proposed.x(), visible.width(), frame.x(), frame.width()),
            settleAxis(proposed.y(), visible.height(), frame.y(), frame.height())};
}

QPointF centeredOrigin(QPointF anchor, QSizeF visible, const QRectF& frame)
{
    return settledOrigin({anchor.x() - visible.width() * 0.5, anchor.y() - visible.height() * 0.5}, visible,
                         frame);
}

// Index 2 of 5 with 3 ahead and 3 behind gives 3, 4, 1, 0.
std::vector<int> prefetchIndices(std::optional<int> selectionIndex, int count, int ahead, int behind)
{
    std::vector<int> order;
    if (!selectionIndex || count < 1 || *selectionIndex < 0 || *selectionIndex >= count)
        return order;
    const int index = *selectionIndex;
    // Steps that fall outside 0..<count stop the walk, so huge counts cost nothing.
    for (int step = 1; step <= ahead && step < count - index; ++step)
        order.push_back(index + step);
    for (int step = 1; step <= behind && step <= index; ++step)
        order.push_back(index - step);
    return order;
}

} // namespace tarvo::LoupeMath
