#pragma once
// The pieces every section of the settings sheet is built from: the section title, the
// description text, the status row, the switch row and the number readouts.

#include <QAbstractButton>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;

#include <optional>

namespace tarvo {

class SymbolView;

namespace SettingsViewStyle {

// The system font at `pixelSize`; the monospaced system font when `monospaced`.
QFont font(int pixelSize, QFont::Weight weight = QFont::Normal, bool monospaced = false);
// A plain-text label in `font`, white at `opacity`.
QLabel* label(const QString& text, const QFont& font, double opacity, QWidget* parent);
// Explanatory text: caption size in the supporting-text tone, wrapping onto as many lines as it
// needs.
QLabel* description(const QString& text, QWidget* parent, int pixelSize = 10);
// A section's title: the symbol and the (already localised) title, 13 px semibold, white at 90 %.
QWidget* sectionTitle(const QString& title, const QString& symbol, QWidget* parent);

// The frame of a sheet: fixed at `size`, on the panel colour, white text by default, the header at
// the top over a hairline. The layout continues below the hairline.
QVBoxLayout* framePanel(QWidget* sheet, QSize size, QWidget* header);
// The sheet's vertical scroll area, frameless, for content as wide as the sheet.
QScrollArea* scrollArea(QWidget* parent);

// A rounded rectangle of corner radius 6 behind a group of rows, filled white at `standard`
// opacity, or at `increased` while the contrast is increased.
class RoundedFill final : public QWidget {
public:
    RoundedFill(double standard, double increased, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_standard;
    double m_increased;
};

} // namespace SettingsViewStyle

// One line of the Status section: a state icon, the title, the value at the trailing edge and,
// when given, a wrapping detail line below. `ok` true is good (green check), false a problem
// (orange triangle), none neutral (a dim dot).
class SettingsStatusRow final : public QWidget {
    Q_OBJECT
public:
    explicit SettingsStatusRow(const QString& title, QWidget* parent = nullptr);

    void set(const QString& value, std::optional<bool> ok, const std::optional<QString>& detail);

    QString title() const;
    QString value() const;
    std::optional<bool> ok() const { return m_ok; }
    // Empty while no detail is shown.
    QString detail() const;
    const SymbolView* stateIcon() const { return m_icon; }

private:
    void restyleIcon();

    SymbolView* m_icon;
    QLabel* m_title;
    QLabel* m_value;
    QLabel* m_detail;
    std::optional<bool> m_ok;
};

// A switch with its label at the leading edge (a symbol and a text) and the switch itself at
// the trailing edge; the whole row is one checkable control, so a click on the label toggles it
// and assistive technologies meet one switch named by its label. Without a symbol the text starts
// at the leading edge.
class SettingsToggle final : public QAbstractButton {
    Q_OBJECT
public:
    SettingsToggle(const QString& text, const QString& symbol, int pixelSize, QFont::Weight weight,
                   double textOpacity, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int textLeft() const;

    QString m_symbol;
    double m_textOpacity;
};

} // namespace tarvo
