/*
 * Builds a row from two buttons side by side, with two self-painted labels, one wrapping and one
 * eliding, laid out inside the first. The constructor makes the widgets and sets what stays fixed;
 * restyle() then sets everything that depends on availability, and runs again when setAvailable()
 * changes it. Hovering is separate state that affects only the painted background and the colour
 * of the remove symbol. The row does not act on the list itself: clicks go to the two functions it
 * was given.
 */
#include "Views/OpenViewRecentRow.h"

#include "Localization/L10n.h"
#include "Views/StandardColors.h"
#include "Views/Symbols.h"
#include "Views/TextStyle.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tarvo {

namespace {

// A button that draws nothing itself: its label is the row of widgets laid out inside it, which
// let every click through to it.
class LabelButton final : public QAbstractButton {
public:
    // Tab reaches the button, but a click does not take the keyboard focus.
    explicit LabelButton(QWidget* parent = nullptr) : QAbstractButton(parent)
    {
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    // QAbstractButton knows nothing of a layout inside it, so the size questions are passed on to
    // that layout; otherwise the row would not grow with its content.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }
    // As tall as its wrapped name needs at the width it is given.
    bool hasHeightForWidth() const override { return layout() && layout()->hasHeightForWidth(); }
    int heightForWidth(int width) const override
    {
        // -1 tells Qt that the height does not depend on the width.
        return layout() ? layout()->totalHeightForWidth(width) : -1;
    }

protected:
    void paintEvent(QPaintEvent*) override {}
};

// The remove button: one symbol with 6 points of padding on every side.
class SymbolButton final : public QAbstractButton {
public:
    explicit SymbolButton(QWidget* parent = nullptr) : QAbstractButton(parent)
    {
        setFocusPolicy(Qt::TabFocus);
        // 14 for the symbol and 6 on each side make a square of 26, which is also the area that
        // takes clicks.
        setFixedSize(symbolSize + 12, symbolSize + 12);
    }
    void setSymbolColor(const QColor& color)
    {
        m_color = color;
        update();
    }

    static constexpr int symbolSize = 14;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The pixmap is made for the screen's pixel ratio, so the symbol stays sharp on a scaled
        // display.
        painter.drawPixmap(
            6, 6,
            symbolPixmap(QStringLiteral("xmark.circle.fill"), m_color, symbolSize, devicePixelRatioF()));
    }

private:
    QColor m_color = StandardColor::white(0.28);
};

} // namespace

// ------------------------------------------------------------------ wrapping label

namespace {

// Lays `text` out in lines `width` wide; the height they take.
int layOut(QTextLayout& layout, int width)
{
    QTextOption option(Qt::AlignLeft);
    // Breaks between words first; a single word wider than the line is broken inside, so no text
    // runs past the edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double height = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // A width of 0 or less counts as 1. The width must be set before the height is read,
        // because it decides which text falls into the line.
        line.setLineWidth(std::max(width, 1));
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    // Rounded up so the last line is not cut: three lines of 17.2 make 51.6, which becomes 52.
    return int(std::ceil(height));
}

} // namespace

WrappingLabel::WrappingLabel(QWidget* parent) : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrappingLabel::setText(const QString& text)
{
    m_text = text;
    // The text is painted by hand, so assistive technology learns it only through the accessible
    // name.
    setAccessibleName(text);
    // New text may wrap onto a different number of lines, so the layout has to ask for the height
    // again; update() alone would repaint at the old size.
    updateGeometry();
    update();
}

// Lays the text out afresh with the same function and width as painting does, so the count agrees
// with what is drawn. It is meaningful only once the label has its final width.
int WrappingLabel::lineCount() const
{
    QTextLayout layout(m_text, font());
    layOut(layout, width());
    return layout.lineCount();
}

QSize WrappingLabel::sizeHint() const
{
    // The width of the whole text on one line, rounded up so that a fraction of a pixel does not
    // force a wrap.
    const int natural = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(m_text)));
    return {natural, heightForWidth(natural)};
}

QSize WrappingLabel::minimumSizeHint() const
{
    // Room for four average characters, about 28 pixels at 7 each, and one line. The layout may
    // shrink the label this far, and heightForWidth() then supplies the extra height.
    return {fontMetrics().averageCharWidth() * 4, fontMetrics().height()};
}

int WrappingLabel::heightForWidth(int width) const
{
    QTextLayout layout(m_text, font());
    // Never lower than one line of the font, whatever the text.
    return std::max(layOut(layout, width), fontMetrics().height());
}

void WrappingLabel::paintEvent(QPaintEvent*)
{
    QTextLayout layout(m_text, font());
    layOut(layout, width());
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    layout.draw(&painter, QPointF(0, 0));
}

void WrappingLabel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The wrapping and both size hints depend on the font, so a new one can change the height the
    // label needs.
    if (event->type() == QEvent::FontChange)
        updateGeometry();
}

// ------------------------------------------------------------------ head-elided label

HeadElidedLabel::HeadElidedLabel(QWidget* parent) : QWidget(parent), m_color(Qt::white)
{
    // The width hint is ignored and the label takes what the layout gives it, so a long path
    // cannot widen the row.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void HeadElidedLabel::setText(const QString& text)
{
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void HeadElidedLabel::setColor(const QColor& color)
{
    m_color = color;
    // A colour does not change the size, so a repaint is enough.
    update();
}

// Elides at the current width, so the result changes as the row is resized.
// "/Volumes/Card/2024/May" may become "…/2024/May"; a path that fits is returned whole.
QString HeadElidedLabel::displayedText() const
{
    return fontMetrics().elidedText(m_text, Qt::ElideLeft, width());
}

QSize HeadElidedLabel::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(m_text), fontMetrics().height()};
}

QSize HeadElidedLabel::minimumSizeHint() const
{
    return {0, fontMetrics().height()};
}

void HeadElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(m_color);
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, displayedText());
}

// ------------------------------------------------------------------ row

QString RecentRow::folderName(const RecentFolder& folder)
{
    // Trailing slashes are dropped first, because QFileInfo gives an empty file name for a path
    // that ends in one: "/photos/2024/" gives "2024". The loop keeps the last character, so the
    // root stays "/", has no file name and is returned as it is.
    QString path = folder.url;
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? path : name;
}

// The widgets are created without parents and are adopted through the layouts: the symbol, texts
// and count by the open button, the two buttons by the row.
RecentRow::RecentRow(RecentFolder folder, bool isAvailable, std::function<void()> onOpen,
                     std::function<void()> onRemove, QWidget* parent)
    : QWidget(parent), m_folder(std::move(folder)), m_available(isAvailable), m_open(new LabelButton),
      m_remove(new SymbolButton), m_symbol(new SymbolView(QString(), Qt::white, 18)),
      m_name(new WrappingLabel), m_detail(new HeadElidedLabel), m_count(new QLabel)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 4, 0);
    row->setSpacing(8);

    auto* label = new QHBoxLayout(m_open);
    label->setContentsMargins(12, 10, 12, 10);
    label->setSpacing(12);
    label->addWidget(m_symbol, 0, Qt::AlignVCenter);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    // The name has no line limit.
    m_name->setFont(TextStyle::font(this, TextStyle::body));
    m_name->setText(folderName(m_folder));
    m_detail->setFont(TextStyle::font(this, TextStyle::caption));
    text->addWidget(m_name);
    text->addWidget(m_detail);
    // The texts take all spare width, which keeps the count at the right edge.
    label->addLayout(text, 1);
    m_count->setTextFormat(Qt::PlainText);
    QFont mono = TextStyle::font(this, 11);
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily(QStringLiteral("monospace"));
    m_count->setFont(mono);
    TextStyle::setColor(m_count, StandardColor::white(0.4));
    label->addWidget(m_count, 0, Qt::AlignVCenter);
    for (QWidget* child : {static_cast<QWidget*>(m_symbol), static_cast<QWidget*>(m_name),
                           static_cast<QWidget*>(m_detail), static_cast<QWidget*>(m_count)})
        child->setAttribute(Qt::WA_TransparentForMouseEvents);

    row->addWidget(m_open, 1);
    row->addWidget(m_remove, 0, Qt::AlignVCenter);

    const QString name = folderName(m_folder);
    m_remove->setToolTip(L10n::tr(QStringLiteral("Remove from Recents"), "Open screen remove recent"));
    m_remove->setAccessibleName(L10n::trf(QStringLiteral("Remove \u201c%@\u201d from Recents"), {name},
                                          "Open screen remove recent accessibility"));
    connect(m_open, &QAbstractButton::clicked, this, [onOpen = std::move(onOpen)] {
        if (onOpen)
            onOpen();
    });
    connect(m_remove, &QAbstractButton::clicked, this, [onRemove = std::move(onRemove)] {
        if (onRemove)
            onRemove();
    });
    // Called directly because setAvailable() returns early when the value is the same, which would
    // leave the new row without its symbol and detail text.
    restyle();
}

void RecentRow::setAvailable(bool available)
{
    if (m_available == available)
        return;
    m_available = available;
    restyle();
}

QString RecentRow::nameText() const
{
    return m_name->text();
}

QString RecentRow::detailText() const
{
    return m_detail->text();
}

QString RecentRow::countText() const
{
    // isHidden() reports only an explicit hide, so the count is also returned while the row is not
    // on screen yet; isVisible() would be false then.
    return m_count->isHidden() ? QString() : m_count->text();
}

QString RecentRow::symbolName() const
{
    return m_symbol->symbolName();
}

// Sets both states in full on each call, so nothing of the previous state remains after a switch
// in either direction.
void RecentRow::restyle()
{
    const QString name = folderName(m_folder);
    if (m_available)
        m_symbol->setSymbol(QStringLiteral("folder.fill"), StandardColor::white(0.6));
    else
        m_symbol->setSymbol(QStringLiteral("folder.badge.questionmark"), StandardColor::orange(0.75));
    TextStyle::setColor(m_name, m_available ? StandardColor::white() : StandardColor::white(0.55));
    if (m_available) {
        m_detail->setText(QFileInfo(m_folder.url).path());
        m_detail->setColor(StandardColor::white(0.45));
    } else {
        m_detail->setText(
            L10n::tr(QStringLiteral("Unavailable"), "Open screen recent folder missing/unmounted"));
        m_detail->setColor(StandardColor::orange(0.85));
    }
    // Tests whether a count is known, not its value: a count of 0 is shown, an unknown one is not.
    const bool showsCount = m_available && m_folder.assetCount.has_value();
    m_count->setText(
        showsCount ? L10n::trf(QStringLiteral("%lld"), {*m_folder.assetCount}, "Open screen recent count")
                   : QString());
    m_count->setHidden(!showsCount);
    // Only the open button is disabled; the remove button stays usable for an unavailable folder.
    m_open->setEnabled(m_available);
    m_open->setAccessibleName(m_available ? L10n::trf(QStringLiteral("Open \u201c%@\u201d"), {name},
                                                      "Open screen recent folder open accessibility")
                                          : L10n::trf(QStringLiteral("\u201c%@\u201d, unavailable"), {name},
                                                      "Open screen recent folder unavailable accessibility"));
}

void RecentRow::setHovering(bool hovering)
{
    if (m_hovering == hovering)
        return;
    m_hovering = hovering;
    // The cast holds because the constructor puts a SymbolButton into m_remove and nothing
    // replaces it.
    static_cast<SymbolButton*>(m_remove)->setSymbolColor(StandardColor::white(hovering ? 0.55 : 0.28));
    update();
}

void RecentRow::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    // Qt sends the row no leave event when the pointer moves onto one of its children, so the
    // highlight stays while it is over either button.
    setHovering(true);
}

void RecentRow::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    setHovering(false);
}

void RecentRow::paintEvent(QPaintEvent*)
{
    if (!m_hovering)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(path, StandardColor::white(0.08));
}

} // namespace tarvo
