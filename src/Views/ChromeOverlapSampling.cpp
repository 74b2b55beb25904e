/*
 * Turns chrome positions into image pixels in three steps: insets and viewport size give a chrome
 * rectangle, documentRect scales it into the document, and imagePixelRect clips it to the image's
 * frame and converts what is left, flipping y. Size tests are written in negated form, so NaN
 * fails them just as zero does.
 */
#include "Views/ChromeOverlapSampling.h"

#include "Views/DesignSystem.h"

#include <algorithm>

namespace tarvo::ChromeOverlapSampling {

const Insets Insets::loupe{72, 8, 8, 8, true};
const Insets Insets::compareLeft{72, 0, 0, 0, false};
const Insets Insets::compareRight{0, 8, 0, 0, false};

namespace {
// At least 1, also when the subtraction gave NaN.
double atLeastOne(double value)
{
    return value > 1 ? value : 1;
}

constexpr double bottomChromeY = 8;
constexpr double bottomChromeHeight = 46;
} // namespace

QRectF topChromeRect(QSizeF viewportSize, const Insets& insets)
{
    // With the loupe insets a viewport 600 wide gives 600 - 72 - 8 = 520; one 60 wide would give
    // -20 and gets 1 instead.
    const double width = atLeastOne(viewportSize.width() - insets.topLeading - insets.topTrailing);
    return {insets.topLeading, viewportSize.height() - Theme::Inset::railTop - Theme::Inset::titlebar, width,
            Theme::Inset::titlebar};
}

QRectF bottomChromeRect(QSizeF viewportSize, const Insets& insets)
{
    const double width = atLeastOne(viewportSize.width() - insets.bottomLeading - insets.bottomTrailing);
    return {insets.bottomLeading, bottomChromeY, width, bottomChromeHeight};
}

std::optional<QRectF> documentRect(const QRectF& chrome, const QRectF& clipBounds, QSizeF viewportSize)
{
    if (!(viewportSize.width() > 0 && viewportSize.height() > 0))
        return std::nullopt;
    const double sx = clipBounds.width() / viewportSize.width();
    const double sy = clipBounds.height() / viewportSize.height();
    // A clip 400 wide in a viewport 800 wide makes sx 0.5, so chrome at x 72 starts 36 into the
    // clip.
    return QRectF(clipBounds.x() + sx * chrome.x(), clipBounds.y() + sy * chrome.y(), sx * chrome.width(),
                  sy * chrome.height());
}

std::optional<QRectF> imagePixelRect(const QRectF& chrome, const Viewport& viewport)
{
    const std::optional<QRectF> doc = documentRect(chrome, viewport.clipBounds, viewport.size);
    if (!doc)
        return std::nullopt;
    const QRectF& frame = viewport.documentFrame;
    if (!(frame.width() > 0 && frame.height() > 0))
        return std::nullopt;

    // Intersection of the two rectangles, normalised so a negative size cannot flip the test.
    const QRectF a = doc->normalized();
    const QRectF b = frame.normalized();
    const double left = std::max(a.left(), b.left());
    const double right = std::min(a.right(), b.right());
    const double bottom = std::max(a.top(), b.top()); // y up: QRectF's top() is the minimum y
    const double top = std::min(a.bottom(), b.bottom());
    const double width = right - left;
    const double height = top - bottom;
    if (!(width >= 0.5 && height >= 0.5))
        return std::nullopt;

    const double pw = viewport.imagePixelSize.width();
    const double ph = viewport.imagePixelSize.height();
    const double frameMaxY = frame.y() + frame.height();
    // Rows count down from the frame's upper edge: for a frame from y 0 to 500, an overlap
    // reaching up to 450 and an image 2000 pixels high, the first row is 2000 * (500 - 450) / 500
    // = 200.
    const QRectF pixels(pw * (left - frame.x()) / frame.width(), ph * (frameMaxY - top) / frame.height(),
                        pw * width / frame.width(), ph * height / frame.height());
    // Half a point can still be under one pixel: 0.5 points of a frame 1000 wide showing 800
    // pixels is 0.4.
    if (!(pixels.width() >= 1 && pixels.height() >= 1))
        return std::nullopt;
    return pixels;
}

} // namespace tarvo::ChromeOverlapSampling
