/*
 * Builds the fonts, labels, frames, status rows and switches that the settings sections are put
 * together from. The free functions return widgets or layouts already styled, and the caller
 * places them and fills in changing text. The painted parts read the contrast setting while
 * drawing, so a change signal from ChromeAccessibility needs no more than a repaint; the status
 * row has to pick its icon colour again instead. Widgets are handed to a Qt parent, which owns
 * them.
 */
#include "Views/SettingsViewStyle.h"

#include "Views/ChromeEnvironment.h"
#include "Views/DesignSystem.h"
#include "Views/ExportViewStyle.h"
#include "Views/SlimScrollIndicator.h"
#include "Views/StandardColors.h"
#include "Views/Symbols.h"
#include "Views/TextStyle.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QVBoxLayout>

namespace tarvo {

namespace SettingsViewStyle {

// Starts from the platform's fixed-pitch font or the application font and overrides size and
// weight, so the family stays the user's own.
QFont font(int pixelSize, QFont::Weight weight, bool monospaced)
{
    QFont result = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont();
    result.setPixelSize(pixelSize);
    result.setWeight(weight);
    return result;
}

QLabel* label(const QString& text, const QFont& font, double opacity, QWidget* parent)
{
    auto* result = new QLabel(text, parent);
    // QLabel otherwise guesses the format, and text that looks like markup would be rendered as
    // rich text instead of being shown as written.
    result->setTextFormat(Qt::PlainText);
    result->setFont(font);
    TextStyle::setColor(result, StandardColor::white(opacity));
    return result;
}

QLabel* description(const QString& text, QWidget* parent, int pixelSize)
{
    auto* result = new QLabel(text, parent);
    result->setTextFormat(Qt::PlainText);
    // Wrapping is the default here because most uses are paragraphs; callers that place the label
    // in a single line turn it off.
    result->setWordWrap(true);
    result->setFont(font(pixelSize));
    ChromeStyle::foreground(result, ChromeTone::supportingText);
    return result;
}

QWidget* sectionTitle(const QString& title, const QString& symbol, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new SymbolView(symbol, StandardColor::white(0.9), 14, row));
    QLabel* text = label(title, font(13, QFont::DemiBold), 0.9, row);
    text->setObjectName(QStringLiteral("sectionTitle"));
    layout->addWidget(text);
    layout->addStretch(1);
    row->setAccessibleName(title);
    return row;
}

// Installs a new layout on the sheet, so the sheet must not have one yet. Adding the header to it
// also makes the header a child of the sheet. The caller appends its content to the returned
// layout.
QVBoxLayout* framePanel(QWidget* sheet, QSize size, QWidget* header)
{
    sheet->setFixedSize(size);
    // A plain QWidget does not paint its palette background when it is a child; this makes it fill
    // itself with the Window colour set below.
    sheet->setAutoFillBackground(true);
    QPalette palette = sheet->palette();
    for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base})
        palette.setColor(role, Theme::panelBG());
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, Qt::white);
    // Child widgets inherit the palette, so the panel colour and the white text reach the contents
    // unless they set their own.
    sheet->setPalette(palette);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header);
    layout->addWidget(new ExportViewStyle::Hairline(sheet));
    return layout;
}

QScrollArea* scrollArea(QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content is resized to the viewport's width, so the horizontal bar can stay off and
    // wrapping labels wrap at the visible edge.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    useSlimScrollIndicator(scroll->verticalScrollBar(), 10, QStringLiteral("2px 2px 2px 0"));
    return scroll;
}

RoundedFill::RoundedFill(double standard, double increased, QWidget* parent)
    : QWidget(parent), m_standard(standard), m_increased(increased)
{
    // update() has several overloads; qOverload<>() picks the one without arguments.
    connect(&ChromeAccessibility::shared(), &ChromeAccessibility::changed, this,
            qOverload<>(&QWidget::update));
}

void RoundedFill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(path,
                     StandardColor::white(ChromeEnvironment::increasedContrast() ? m_increased : m_standard));
}

} // namespace SettingsViewStyle

using namespace SettingsViewStyle;

// The row starts neutral, with no symbol, an empty value and the detail hidden; set() gives it
// content.
SettingsStatusRow::SettingsStatusRow(const QString& title, QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    m_icon = new SymbolView(QString(), Qt::white, 11, this);
    line->addWidget(m_icon);
    m_title = description(title, this);
    m_title->setWordWrap(false);
    line->addWidget(m_title);
    line->addStretch(1);
    m_value = label(QString(), SettingsViewStyle::font(12, QFont::Normal, true), 0.85, this);
    m_value->setObjectName(QStringLiteral("statusValue"));
    line->addWidget(m_value);
    column->addLayout(line);
    m_detail = description(QString(), this);
    m_detail->setObjectName(QStringLiteral("statusDetail"));
    m_detail->hide();
    column->addWidget(m_detail);
    // The neutral dot follows the contrast setting.
    connect(&ChromeAccessibility::shared(), &ChromeAccessibility::changed, this,
            &SettingsStatusRow::restyleIcon);
}

// Replaces the whole state of the row at once. A missing detail hides the lower line, while a
// present but empty string leaves it shown without text. For accessibility the title and value are
// joined, so "Index" and "Ready" read as "Index, Ready".
void SettingsStatusRow::set(const QString& value, std::optional<bool> ok,
                            const std::optional<QString>& detail)
{
    m_value->setText(value);
    m_ok = ok;
    m_detail->setText(detail.value_or(QString()));
    m_detail->setVisible(detail.has_value());
    // Must follow the assignment of m_ok, which it reads to pick symbol and colour.
    restyleIcon();
    setAccessibleName(m_title->text() + QStringLiteral(", ") + value);
    setAccessibleDescription(detail.value_or(QString()));
}

QString SettingsStatusRow::title() const
{
    return m_title->text();
}

QString SettingsStatusRow::value() const
{
    return m_value->text();
}

QString SettingsStatusRow::detail() const
{
    // isHidden() reports whether the label itself was hidden. isVisible() would also be false
    // while the sheet is closed, and the detail would seem to be missing.
    return m_detail->isHidden() ? QString() : m_detail->text();
}

void SettingsStatusRow::restyleIcon()
{
    // Tests whether a state is present, not whether it is true; the value is looked at in the next
    // branch. The dot brightens from 0.45 to 0.68 under increased contrast.
    if (!m_ok)
        m_icon->setSymbol(QStringLiteral("circle.fill"),
                          StandardColor::white(ChromeEnvironment::increasedContrast() ? 0.68 : 0.45));
    else if (*m_ok)
        m_icon->setSymbol(QStringLiteral("checkmark.circle.fill"), StandardColor::green());
    else
        m_icon->setSymbol(QStringLiteral("exclamationmark.triangle.fill"), StandardColor::orange());
}

namespace {

constexpr int trackWidth = 32;
constexpr int trackHeight = 18;
constexpr int symbolSize = 14;
constexpr int gap = 6;

} // namespace

SettingsToggle::SettingsToggle(const QString& text, const QString& symbol, int pixelSize,
                               QFont::Weight weight, double textOpacity, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol), m_textOpacity(textOpacity)
{
    setText(text);
    setCheckable(true);
    setFont(SettingsViewStyle::font(pixelSize, weight));
    setAccessibleName(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // Takes the spare width of the row, which puts the switch at the trailing edge, and keeps the
    // height of the size hint.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The track follows the contrast setting while the sheet is open.
    connect(&ChromeAccessibility::shared(), &ChromeAccessibility::changed, this,
            qOverload<>(&QWidget::update));
}

// Adds up what paintEvent draws: with a symbol and 60 px of text the width is 20 + 60 + 16 + 32 +
// 4 = 132. The height follows the taller of track and font. It also serves as the minimum size, so
// a change in the painted spacing has to be made here too.
QSize SettingsToggle::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int textWidth = metrics.horizontalAdvance(text());
    return {textLeft() + textWidth + 16 + trackWidth + 4, std::max(trackHeight, metrics.height()) + 4};
}

// With a symbol the text starts at 14 + 6 = 20. Size hint and painting share this, so they agree
// on where the text begins.
int SettingsToggle::textLeft() const
{
    return m_symbol.isEmpty() ? 0 : symbolSize + gap;
}

void SettingsToggle::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect area = rect();
    const int middle = area.center().y();

    if (!m_symbol.isEmpty())
        painter.drawPixmap(
            QPoint(0, middle - symbolSize / 2),
            symbolPixmap(m_symbol, StandardColor::white(m_textOpacity), symbolSize, devicePixelRatioF()));

    // QRect::right() is the last pixel, one less than the width. In a row 300 px wide it is 299,
    // so the track starts at 266 and ends at 298.
    const QRectF track(area.right() - trackWidth - 1, middle - trackHeight / 2.0, trackWidth, trackHeight);
    painter.setFont(font());
    painter.setPen(StandardColor::white(isEnabled() ? m_textOpacity : m_textOpacity * 0.5));
    // Stops 8 px short of the track. In the 300 px row with a symbol this leaves 266 - 20 - 8 =
    // 238 px, and longer text is cut with an ellipsis instead of running under the switch.
    const QRect textArea(textLeft(), area.top(), int(track.left()) - textLeft() - 8, area.height());
    painter.drawText(textArea, Qt::AlignVCenter | Qt::AlignLeft,
                     painter.fontMetrics().elidedText(text(), Qt::ElideRight, textArea.width()));

    QPainterPath trackPath;
    trackPath.addRoundedRect(track, trackHeight / 2.0, trackHeight / 2.0);
    const bool increased = ChromeEnvironment::increasedContrast();
    painter.fillPath(trackPath,
                     isChecked() ? Theme::accent() : StandardColor::white(increased ? 0.35 : 0.18));
    // The outline marks the edge of the track under increased contrast, whether the switch is on
    // or off.
    if (increased) {
        painter.setPen(QPen(StandardColor::white(0.45), 1));
        painter.drawPath(trackPath);
    }
    // A 14 px knob with 2 px of track around it. On the track from 266 to 298 it sits at 268 when
    // off and at 282 when on.
    const double knob = trackHeight - 4;
    const double knobX = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(knobX, track.top() + 2, knob, knob));
    // The ring lies 2 px outside the track, and its corner radius grows by the same 2 px, from 9
    // to 11, so the curves stay parallel. With Tab focus a click does not bring it up.
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Theme::accent(), 2));
        painter.drawRoundedRect(track.adjusted(-2, -2, 2, 2), trackHeight / 2.0 + 2, trackHeight / 2.0 + 2);
    }
}

} // namespace tarvo
