/*
 * Builds fonts, text colours and plain-text labels; label() creates the QLabel without a parent
 * and applies the other two helpers to it.
 */
#include "Views/TextStyle.h"

#include <QLabel>
#include <QPalette>

namespace tarvo::TextStyle {

QFont font(const QWidget* reference, int points, QFont::Weight weight)
{
    // A null reference falls back to the application's default font.
    QFont result = reference ? reference->font() : QFont();
    result.setPixelSize(points);
    result.setWeight(weight);
    return result;
}

void setColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    // Labels, buttons and input fields take their text colour from different roles, so all three
    // are set.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        palette.setColor(role, color);
    widget->setPalette(palette);
}

QLabel* label(const QString& text, int points, QFont::Weight weight, const QColor& color)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font(label, points, weight));
    setColor(label, color);
    return label;
}

} // namespace tarvo::TextStyle
