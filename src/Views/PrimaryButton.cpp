/*
 * Paints a push button as an accent capsule without the style's help and sizes it to its label.
 * sizeHint() and paintEvent() work from the same icon size, gap and contents margins, so a change
 * to the label's layout has to be made in both.
 */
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
    // The widget takes ownership of the effect.
    setGraphicsEffect(shadow);
}

namespace {
// Between the symbol and the title of a label that has both.
constexpr int iconSpacing = 6;
} // namespace

QSize PrimaryButton::sizeHint() const
{
    QSize content = fontMetrics().size(Qt::TextSingleLine, this->text());
    // A title 40 wide with an icon 16 wide asks for 40 + 16 + 6 = 62 before margins.
    if (!icon().isNull())
        content = {content.width() + iconSize().width() + iconSpacing,
                   std::max(content.height(), iconSize().height())};
    const QMargins m = contentsMargins();
    return {content.width() + m.left() + m.right(), content.height() + m.top() + m.bottom()};
}

void PrimaryButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isDown() ? 0.82 : 1.0);
    const QRectF bounds = rect();
    // Half the shorter side makes the ends semicircles: 80 by 24 gives a radius of 12.
    const double radius = std::min(bounds.width(), bounds.height()) / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(bounds, radius, radius);
    painter.fillPath(capsule, Theme::accent());
    painter.setPen(QColor::fromRgbF(0, 0, 0, 0.88f));
    if (icon().isNull()) {
        painter.drawText(contentsRect(), Qt::AlignCenter, text());
        return;
    }
    // The symbol, then the title, centred together.
    const QRect area = contentsRect();
    const int textWidth = fontMetrics().horizontalAdvance(text());
    // In an area 100 wide, the same 62 of content starts (100 - 62) / 2 = 19 from the left.
    const int left = area.left() + (area.width() - (iconSize().width() + iconSpacing + textWidth)) / 2;
    const QRect iconRect(left, area.top() + (area.height() - iconSize().height()) / 2, iconSize().width(),
                         iconSize().height());
    icon().paint(&painter, iconRect);
    // QRect::right() is the last column inside the rectangle, hence the + 1 before the gap.
    painter.drawText(QRect(iconRect.right() + 1 + iconSpacing, area.top(), textWidth + 1, area.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text());
}

} // namespace tarvo
