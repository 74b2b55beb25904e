#include "Views/PrimaryButton.h"

#include "Views/DesignSystem.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tarvo {

PrimaryButton::PrimaryButton(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    setContentsMargins(0, 0, 0, 0);
    setFlat(true);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    QColor glow = Theme::accent();
    glow.setAlphaF(0.35f);
    shadow->setColor(glow);
    shadow->setBlurRadius(10);
    shadow->setOffset(0, 1);
    setGraphicsEffect(shadow);
}

QSize PrimaryButton::sizeHint() const
{
    const QSize text = fontMetrics().size(Qt::TextSingleLine, this->text());
    const QMargins m = contentsMargins();
    return {text.width() + m.left() + m.right(), text.height() + m.top() + m.bottom()};
}

void PrimaryButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isDown() ? 0.82 : 1.0);
    const QRectF bounds = rect();
    const double radius = std::min(bounds.width(), bounds.height()) / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(bounds, radius, radius);
    painter.fillPath(capsule, Theme::accent());
    painter.setPen(QColor::fromRgbF(0, 0, 0, 0.88f));
    painter.drawText(contentsRect(), Qt::AlignCenter, text());
}

} // namespace tarvo
