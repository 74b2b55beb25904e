/*
 * Supplies the fonts, text colours and painted widgets of the export sheet, adapting some of them
 * to the contrast setting. Painted widgets read the setting on each paint, so a change only has to
 * trigger a repaint; a colour held in a palette has to be set again, which
 * setForegroundFollowingContrast() does. Both listen to the shared ChromeAccessibility object with
 * the widget as context, so the connection ends with the widget.
 */
#include "Views/ExportViewStyle.h"

#include "Views/ChromeEnvironment.h"
#include "Views/DesignSystem.h"
#include "Views/StandardColors.h"

#include <QPainter>
#include <QPainterPath>

namespace tarvo::ExportViewStyle {

namespace {

double pick(double standard, double increased)
{
    return ChromeEnvironment::increasedContrast() ? increased : standard;
}

// Repaints `widget` whenever the contrast setting changes.
void followContrast(QWidget* widget)
{
    QObject::connect(&ChromeAccessibility::shared(), &ChromeAccessibility::changed, widget,
                     [widget] { widget->update(); });
}

} // namespace

QFont textFont(int pixelSize, QFont::Weight weight)
{
    QFont font;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QFont headlineFont()
{
    return textFont(13, QFont::DemiBold);
}

void setForeground(QWidget* widget, const QColor& color)
{
    // Starts from the widget's present palette, so other roles keep their colours. The three roles
    // cover labels, text and buttons with one call.
    QPalette palette = widget->palette();
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, color);
    widget->setPalette(palette);
}

QLabel* blurb(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(textFont(12));
    setForeground(label, QColor::fromRgbF(1, 1, 1, 0.7f));
    return label;
}

QColor errorTextColor()
{
    return ChromeEnvironment::increasedContrast() ? QColor::fromRgbF(1.0f, 0.41f, 0.38f)
                                                  : StandardColor::red();
}

// The connection keeps a copy of `color`, so whatever it captures by reference must live as long
// as the widget.
void setForegroundFollowingContrast(QWidget* widget, const std::function<QColor()>& color)
{
    setForeground(widget, color());
    QObject::connect(&ChromeAccessibility::shared(), &ChromeAccessibility::changed, widget,
                     [widget, color] { setForeground(widget, color()); });
}

QColor chromeIconColor(const QWidget* widget)
{
    return color(ChromeTone::icon, ChromeEnvironment::increasedContrast(), ChromeEnvironment::ink(widget));
}

Hairline::Hairline(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    followContrast(this);
}

void Hairline::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgbF(1, 1, 1, float(pick(0.12, 0.45))));
}

IssuesFrame::IssuesFrame(QWidget* parent) : QFrame(parent)
{
    followContrast(this);
}

void IssuesFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double border = pick(1, 1.5);
    // The painter centres a stroke on its path, so the box moves in by half the border, 0.5 or
    // 0.75; otherwise the outer half would be clipped at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    QPainterPath path;
    path.addRoundedRect(box, 6, 6);
    painter.fillPath(path, QColor::fromRgbF(1, 1, 1, float(pick(0.06, 0.12))));
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, float(pick(0.12, 0.45))), border));
    painter.drawPath(path);
}

} // namespace tarvo::ExportViewStyle
