#include "Views/ChromeSurface.h"

#include "Views/ChromeEnvironment.h"

#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <algorithm>

namespace tarvo {

namespace {
double cornerRadius(const QRectF& rect, ChromeSurfaceShape shape)
{
    return shape == ChromeSurfaceShape::capsule ? std::min(rect.width(), rect.height()) / 2
                                                : Theme::Radius::chrome;
}

QPainterPath roundedPath(const QRectF& rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

bool isOpaque(ChromeSurfacePolicy policy)
{
    return policy == ChromeSurfacePolicy::opaque || policy == ChromeSurfacePolicy::highContrastOpaque;
}
} // namespace

namespace ChromeGlass {

void paint(QPainter& painter, const QPainterPath& path, ChromeInk ink)
{
    painter.save();
    if (ink == ChromeInk::onLight) {
        // Light glass: what lies below is lifted to the floor, never darkened.
        painter.setCompositionMode(QPainter::CompositionMode_Lighten);
        painter.fillPath(path, QColor(darkInkFloor, darkInkFloor, darkInkFloor));
    } else {
        // Dark glass: a tint of the surface colour, then whatever is still brighter than the
        // ceiling is brought down to it; darker photos keep showing through the tint.
        QColor tint = Theme::chromeOpaque();
        tint.setAlphaF(float(tintOpacity));
        painter.fillPath(path, tint);
        painter.setCompositionMode(QPainter::CompositionMode_Darken);
        painter.fillPath(path, QColor(lightInkCeiling, lightInkCeiling, lightInkCeiling));
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (dimsBar(ink))
        painter.fillPath(path, QColor::fromRgbF(0, 0, 0, float(ChromeInkRule::lightBarScrimOpacity)));
    painter.restore();
}

void paintOpaque(QPainter& painter, const QRectF& bounds, double radius)
{
    // Opaque fill, then a stroke drawn inside the border.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const bool increased = ChromeEnvironment::increasedContrast();
    const double strokeWidth = increased ? 1.5 : 1.0;
    painter.fillPath(roundedPath(bounds, radius), Theme::chromeOpaque());
    QPen pen(QColor::fromRgbF(1, 1, 1, increased ? 0.45f : 0.12f), strokeWidth, Qt::SolidLine, Qt::FlatCap,
             Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const double inset = strokeWidth / 2;
    const QRectF stroked = bounds.adjusted(inset, inset, -inset, -inset);
    painter.drawPath(roundedPath(stroked, std::max(0.0, radius - inset)));
    painter.restore();
}

bool surfacesAreOpaque()
{
    return tarvo::isOpaque(resolveChromeSurfacePolicy(true, ChromeEnvironment::reduceTransparency(),
                                                      ChromeEnvironment::increasedContrast()));
}

} // namespace ChromeGlass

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
    return isOpaque(policy()) ? ChromeInk::onDark : glassInk();
}

ChromeInk ChromeSurface::glassInk() const
{
    const ChromeInk ink = ChromeEnvironment::ink(this);
    return m_keepsDarkGlass && ink == ChromeInk::onLight ? ChromeInk::onDark : ink;
}

void ChromeSurface::keepDarkGlass()
{
    m_keepsDarkGlass = true;
    ChromeEnvironment::refresh(this);
}

void ChromeSurface::restyle()
{
    // Rendered in the dark palette; the contents' foreground follows the ink over glass and is
    // opaque white on an opaque surface.
    const QColor foreground = isOpaque(policy()) ? QColor(Qt::white) : primaryColor(glassInk());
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
    if (isOpaque(policy()))
        ChromeGlass::paintOpaque(painter, bounds, cornerRadius(bounds, m_shape));
    else
        ChromeGlass::paint(painter, roundedPath(bounds, cornerRadius(bounds, m_shape)), glassInk());
}

} // namespace tarvo
