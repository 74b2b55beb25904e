#pragma once
// Text as the window's views set it: the system font at a size in points with a weight, a colour
// for every colour group (a disabled control keeps its look), and labels that show their text as
// plain text, never as rich text, since they carry file names and messages from outside.

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace tarvo::TextStyle {

// Sizes of the platform's text styles, in points.
inline constexpr int body = 13;
inline constexpr int headline = 13;
inline constexpr int subheadline = 11;
inline constexpr int caption = 10;

// `reference`'s font at `points` with `weight`.
QFont font(const QWidget* reference, int points, QFont::Weight weight = QFont::Normal);
// The colour of the widget's text in every colour group.
void setColor(QWidget* widget, const QColor& color);
QLabel* label(const QString& text, int points, QFont::Weight weight, const QColor& color);

} // namespace tarvo::TextStyle
