#pragma once
// The few styles the export sheet repeats: its width, the blurb text, the hairline between
// sections and the rounded box that lists a run's problems.

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <functional>

namespace tarvo::ExportViewStyle {

inline constexpr int sheetWidth = 480;
inline constexpr int sheetPadding = 24;
inline constexpr int contentWidth = sheetWidth - 2 * sheetPadding;

QFont textFont(int pixelSize, QFont::Weight weight = QFont::Normal);
QFont headlineFont();
void setForeground(QWidget* widget, const QColor& color);
// Explanatory text: 12 px, white at 70 %, wrapping at the sheet's width.
QLabel* blurb(const QString& text, QWidget* parent);
// The red of the issues box's error rows: the standard red with increased contrast off, the
// lighter red of the increased-contrast appearance with it on; either reads at 4.5:1 or better
// over the box's fill for that contrast.
QColor errorTextColor();
// Gives `widget` the foreground `color` answers now, and again whenever the contrast changes.
void setForegroundFollowingContrast(QWidget* widget, const std::function<QColor()>& color);
// The colour of chrome icons (the close button, the stat row) for the current contrast.
QColor chromeIconColor(const QWidget* widget);

// A one-pixel line, white at 12 % (45 % with increased contrast).
class Hairline final : public QWidget {
public:
    explicit Hairline(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A rounded box, filled white at 6 % and bordered at 12 % (12 %, 45 % and a thicker border with
// increased contrast).
class IssuesFrame final : public QFrame {
public:
    explicit IssuesFrame(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tarvo::ExportViewStyle
