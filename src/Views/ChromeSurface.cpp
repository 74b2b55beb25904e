#include "Views/ChromeSurface.h"

#include "Views/ChromeEnvironment.h"

#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <algorithm>

namespace tarvo {

namespace {
QPainterPath shapePath(const QRectF& rect, ChromeSurfaceShape shape)
{
    const double radius = shape == ChromeSurfaceShape::capsule ? std::min(rect.width(), rect.height()) / 2
                                                               : Theme::Radius::chrome;
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

bool isOpaque(ChromeSurfacePolicy policy)
{
    return policy == ChromeSurfacePolicy::opaque || policy == ChromeSurfacePolicy::highContrastOpaque;
}
} // namespace

ChromeSurface::ChromeSurface(ChromeSurfaceShape shape, QWidget* parent) : QWidget(parent), m_shape(shape)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    restyle();
}

ChromeSurfacePolicy ChromeSurface::policy() const
{
    // The glass stand-in is always available here.
    return resolveChromeSurfacePolicy(true, ChromeEnvironment::reduceTransparency(),
                                      ChromeEnvironment::increasedContrast());
}

ChromeInk ChromeSurface::contentInk() const
{
    return isOpaque(policy()) ? ChromeInk::onDark : ChromeEnvironment::ink(this);
}

void ChromeSurface::restyle()
{
    // Rendered in the dark palette; the contents' foreground follows the ink over glass and is
    // opaque white on an opaque surface.
    const QColor foreground =
        isOpaque(policy()) ? QColor(Qt::white) : primaryColor(ChromeEnvironment::ink(this));
    QPalette palette = this->palette();
    for (QPalette::ColorRole role : {QPalette::Window, QPalette::Button})
        palette.setColor(role, Theme::chromeOpaque());
    palette.setColor(QPalette::Base, Theme::panelBG());
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, foreground);
    setPalette(palette);
    update();
}

void ChromeSurface::showEvent(QShowEvent* event)
{
    // The surface may have moved under another ink since it was styled.
    ChromeEnvironment::refresh(this);
    QWidget::showEvent(event);
}

void ChromeSurface::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    const ChromeSurfacePolicy resolved = policy();

    if (!isOpaque(resolved)) {
        const QPainterPath path = shapePath(bounds, m_shape);
        QColor glass = Theme::chromeOpaque();
        glass.setAlphaF(float(glassFillOpacity));
        painter.fillPath(path, glass);
        if (dimsBar(ChromeEnvironment::ink(this)))
            painter.fillPath(path, QColor::fromRgbF(0, 0, 0, float(ChromeInkRule::lightBarScrimOpacity)));
        return;
    }

    // Opaque fill, then a stroke drawn inside the border.
    const bool increased = ChromeEnvironment::increasedContrast();
    const double strokeWidth = increased ? 1.5 : 1.0;
    painter.fillPath(shapePath(bounds, m_shape), Theme::chromeOpaque());
    QPen pen(QColor::fromRgbF(1, 1, 1, increased ? 0.45f : 0.12f), strokeWidth, Qt::SolidLine, Qt::FlatCap,
             Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const double inset = strokeWidth / 2;
    painter.drawPath(shapePath(bounds.adjusted(inset, inset, -inset, -inset), m_shape));
}

} // namespace tarvo
