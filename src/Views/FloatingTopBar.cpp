/*
 * Builds the bar as a tinted surface of fixed height, held off the window's edges by layout
 * margins, with the caller's content inside it.
 */
#include "Views/FloatingTopBar.h"

#include "Views/ChromeEnvironment.h"
#include "Views/ChromeSurface.h"
#include "Views/DesignSystem.h"

#include <QVBoxLayout>

namespace tarvo {

FloatingTopBar::FloatingTopBar(QWidget* content, QWidget* parent)
    : QWidget(parent), m_surface(new ChromeSurface(ChromeSurfaceShape::roundedRect))
{
    const int side = int(Theme::Inset::trafficLights);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(side, int(Theme::Inset::railTop), side, 0);
    outer->setSpacing(0);
    outer->addWidget(m_surface);
    outer->addStretch(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Top margin plus bar: 44 + 52 = 96 points by the header's figures, which leaves the stretch
    // below no height.
    setFixedHeight(int(Theme::Inset::railTop + Theme::Inset::titlebar));

    m_surface->setFixedHeight(int(Theme::Inset::titlebar));
    m_surface->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    ChromeStyle::tint(m_surface);
    auto* inner = new QVBoxLayout(m_surface);
    inner->setContentsMargins(0, 0, 0, 0);
    // Adding to the layout reparents the content to the surface; null leaves an empty bar.
    if (content)
        inner->addWidget(content);
}

} // namespace tarvo
