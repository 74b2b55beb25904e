/*
 * Sizes and paints the toolbar's small controls without help from the widget style. The setters of
 * a button store a value, then ask for a new layout where the width may change and for a repaint;
 * sizeHint() and paintEvent() walk the same parts with the same gaps, so a change to one needs the
 * same change in the other. Pull-down menus are filled by a stored function at the moment they
 * open. The view switch and the overflow trigger assemble child widgets in a row and paint only
 * the background themselves.
 */
#include "Views/ToolbarControls.h"

#include "Views/ButtonAccessibility.h"
#include "Views/ChromeEnvironment.h"
#include "Views/StandardColors.h"
#include "Views/Symbols.h"
#include "Views/ToolbarProgress.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

namespace tarvo {

namespace {

constexpr int controlHeight = 26;
constexpr int horizontalPadding = 7;
constexpr int symbolSize = 14;
constexpr int symbolTitleGap = 5;
constexpr int symbolBadgeGap = 3;
constexpr double cornerRadius = 7;

QFont defaultTitleFont()
{
    QFont font;
    font.setPixelSize(12);
    return font;
}

// Hover, press and on-state fills behind a control.
void paintControlFill(QPainter& painter, const QRectF& box, bool on, bool hovered, bool pressed)
{
    // The on-state adds to the pointer state, and a press replaces hover: on and hovered gives
    // 0.23, on and pressed 0.28, off and pressed 0.12. Off and idle stays 0 and paints nothing.
    double opacity = on ? 0.16 : 0;
    if (pressed)
        opacity += 0.12;
    else if (hovered)
        opacity += 0.07;
    if (opacity <= 0)
        return;
    QPainterPath path;
    path.addRoundedRect(box, cornerRadius, cornerRadius);
    painter.fillPath(path, StandardColor::white(opacity));
}

// Takes a pointer to the button's stored function, not a copy, so a later setMenuContent() takes
// effect without a new connection. The function must live as long as the menu can open, which
// holds because it is a member of the button that owns the menu. Nothing here empties the menu, so
// the function has to remove old rows itself.
QMenu* makeMenu(QToolButton* button, std::function<void(QMenu*)>* fill)
{
    auto* menu = new QMenu(button);
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, fill] {
        if (*fill)
            (*fill)(menu);
    });
    // A row chosen through assistive technology closes the menu as a click on it does.
    QObject::connect(menu, &QMenu::triggered, menu, &QMenu::hide);
    button->setMenu(menu);
    // The menu opens on press, without the delay of a press-and-hold.
    button->setPopupMode(QToolButton::InstantPopup);
    return menu;
}

} // namespace

// ------------------------------------------------------------------ button

ToolbarButton::ToolbarButton(QWidget* parent)
    : QToolButton(parent), m_symbolColor(StandardColor::white()), m_titleColor(StandardColor::white()),
      m_titleFont(defaultTitleFont())
{
    ButtonAccessibility::install();
    setAutoRaise(true);
    setFocusPolicy(Qt::TabFocus);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Makes Qt repaint when the pointer enters or leaves; paintEvent() reads underMouse() and
    // would otherwise show a stale hover fill.
    setAttribute(Qt::WA_Hover);
}

void ToolbarButton::setSymbol(const QString& symbol, const QColor& color)
{
    if (symbol == m_symbol && color == m_symbolColor)
        return;
    m_symbol = symbol;
    m_symbolColor = color;
    updateGeometry();
    update();
}

void ToolbarButton::setTitle(const QString& title, const QColor& color)
{
    if (title == m_title && color == m_titleColor)
        return;
    m_title = title;
    m_titleColor = color;
    // The button's own text names it for assistive technologies unless an explicit name is set.
    setText(title);
    updateGeometry();
    update();
}

void ToolbarButton::setTitleFont(const QFont& font)
{
    m_titleFont = font;
    updateGeometry();
    update();
}

// No badge and an empty badge differ: an empty string still takes the gap of 3 in front of it.
void ToolbarButton::setBadge(const std::optional<QString>& badge)
{
    if (badge == m_badge)
        return;
    m_badge = badge;
    updateGeometry();
    update();
}

void ToolbarButton::setOnFill(bool on)
{
    if (on == m_onFill)
        return;
    m_onFill = on;
    // The fill does not affect the width, so a repaint is enough. It is separate from the button's
    // checked state.
    update();
}

void ToolbarButton::setMenuContent(std::function<void(QMenu*)> fill)
{
    m_fillMenu = std::move(fill);
    // The menu is made on the first call; later calls only swap the function it reads.
    if (!m_menu)
        m_menu = makeMenu(this, &m_fillMenu);
}

QFont ToolbarButton::badgeFont() const
{
    QFont font;
    font.setPixelSize(11);
    font.setWeight(QFont::DemiBold);
    return font;
}

// Adds up the parts that are present. A symbol with a title 40 wide needs 14 + 14 + 5 + 40 = 73; a
// badge 12 wide makes it 88. A title without a symbol has no gap before it: 14 + 40 = 54.
QSize ToolbarButton::sizeHint() const
{
    int width = 2 * horizontalPadding;
    if (!m_symbol.isEmpty())
        width += symbolSize;
    if (m_badge)
        width += symbolBadgeGap + QFontMetrics(badgeFont()).horizontalAdvance(*m_badge);
    if (!m_title.isEmpty()) {
        if (!m_symbol.isEmpty())
            width += symbolTitleGap;
        width += QFontMetrics(m_titleFont).horizontalAdvance(m_title);
    }
    return {width, controlHeight};
}

void ToolbarButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side, so the focus ring's 1-wide stroke lies wholly inside the
    // widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    paintControlFill(painter, box, m_onFill, underMouse(), isDown());
    // The ring only for keyboard focus, as the platform styles draw it.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        QPainterPath ring;
        ring.addRoundedRect(box, cornerRadius, cornerRadius);
        painter.strokePath(ring, QPen(StandardColor::white(0.5), 1));
    }

    // The left edge of the next part. It must advance by exactly what sizeHint() counted, or the
    // title would run out of room.
    double x = horizontalPadding;
    const double midY = height() / 2.0;
    if (!m_symbol.isEmpty()) {
        const QPixmap pixmap = symbolPixmap(m_symbol, m_symbolColor, symbolSize, devicePixelRatioF());
        painter.drawPixmap(QPointF(x, midY - symbolSize / 2.0), pixmap);
        x += symbolSize;
    }
    if (m_badge) {
        x += symbolBadgeGap;
        painter.setFont(badgeFont());
        painter.setPen(m_symbolColor);
        const int advance = QFontMetrics(badgeFont()).horizontalAdvance(*m_badge);
        // The box is one pixel wider than the text as slack, but x moves on by the bare advance to
        // stay in step with sizeHint().
        painter.drawText(QRectF(x, 0, advance + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, *m_badge);
        x += advance;
    }
    if (!m_title.isEmpty()) {
        if (!m_symbol.isEmpty())
            x += symbolTitleGap;
        painter.setFont(m_titleFont);
        painter.setPen(m_titleColor);
        // The title gets all the room that is left, right padding included; in a narrower button
        // it is cut off, not elided.
        painter.drawText(QRectF(x, 0, width() - x, height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_title);
    }
}

// ------------------------------------------------------------------ divider

ToolbarDivider::ToolbarDivider(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The line's opacity is read at each paint, so a contrast change needs only a repaint.
    connect(&ChromeAccessibility::shared(), &ChromeAccessibility::changed, this,
            qOverload<>(&QWidget::update));
}

double ToolbarDivider::lineOpacity() const
{
    return ChromeEnvironment::increasedContrast() ? 0.45 : 0.12;
}

void ToolbarDivider::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), StandardColor::white(lineOpacity()));
}

// ------------------------------------------------------------------ view switch

ToolbarViewSwitch::ToolbarViewSwitch(QWidget* parent)
    : QWidget(parent), m_grid(new ToolbarButton(this)), m_loupe(new ToolbarButton(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 1, 2, 1);
    row->setSpacing(2);
    for (ToolbarButton* segment : {m_grid, m_loupe}) {
        segment->setCheckable(true);
        segment->setAutoExclusive(true);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        row->addWidget(segment);
    }
    m_grid->setSymbol(QStringLiteral("square.grid.2x2"), StandardColor::white());
    m_loupe->setSymbol(QStringLiteral("rectangle"), StandardColor::white());
    // A click only reports the wish. The segments do not check themselves, so the highlight moves
    // when the receiver calls setSelected(). Clicking the segment already selected emits as well.
    connect(m_grid, &QToolButton::clicked, this, [this] { Q_EMIT chosen(Segment::grid); });
    connect(m_loupe, &QToolButton::clicked, this, [this] { Q_EMIT chosen(Segment::loupe); });
    setSelected(Segment::grid);
}

// Emits nothing, as chosen() hangs on clicks alone, so a receiver of chosen() can call this
// without a loop.
void ToolbarViewSwitch::setSelected(Segment segment)
{
    m_selected = segment;
    // Qt refuses to uncheck the checked button of an exclusive pair. Going from grid to loupe,
    // this line therefore changes nothing, and checking m_loupe below is what clears m_grid.
    m_grid->setChecked(segment == Segment::grid);
    m_loupe->setChecked(segment == Segment::loupe);
    m_grid->setOnFill(segment == Segment::grid);
    m_loupe->setOnFill(segment == Segment::loupe);
}

void ToolbarViewSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath track;
    track.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(track, StandardColor::white(0.06));
}

// ------------------------------------------------------------------ overflow trigger

ToolbarOverflowTrigger::ToolbarOverflowTrigger(QWidget* parent)
    : QToolButton(parent), m_icon(new QLabel), m_spinner(new ToolbarSpinner), m_percent(new QLabel),
      m_menu(nullptr)
{
    ButtonAccessibility::install();
    setAutoRaise(true);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(horizontalPadding, 0, horizontalPadding, 0);
    row->setSpacing(4);
    m_icon->setPixmap(
        symbolPixmap(QStringLiteral("ellipsis.circle"), StandardColor::white(), 16, devicePixelRatioF()));
    QFont percentFont;
    percentFont.setPixelSize(10);
    percentFont.setWeight(QFont::Medium);
    m_percent->setFont(percentFont);
    QPalette palette = m_percent->palette();
    palette.setColor(QPalette::WindowText, StandardColor::white(0.85));
    m_percent->setPalette(palette);
    m_spinner->setColor(StandardColor::white(0.85));
    for (QWidget* part : {static_cast<QWidget*>(m_icon), static_cast<QWidget*>(m_spinner),
                          static_cast<QWidget*>(m_percent)}) {
        // Presses on the icon, spinner or percentage fall through to the button, which opens the
        // menu.
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The parts were made without a parent; adding them to the row gives them to this button.
        row->addWidget(part, 0, Qt::AlignVCenter);
    }
    m_menu = makeMenu(this, &m_fillMenu);
    // Hides the spinner and the percentage from the start.
    setIndexingBadge(false, {});
}

void ToolbarOverflowTrigger::setIndexingBadge(bool showing, const QString& percentText)
{
    // sizeHint() reads this flag, so it must be set before updateGeometry() asks for a new size.
    // The row itself leaves out hidden parts.
    m_showingBadge = showing;
    m_percent->setText(showing ? percentText : QString());
    m_spinner->setVisible(showing);
    m_percent->setVisible(showing);
    updateGeometry();
}

QString ToolbarOverflowTrigger::badgeText() const
{
    return m_showingBadge ? m_percent->text() : QString();
}

void ToolbarOverflowTrigger::setMenuContent(std::function<void(QMenu*)> fill)
{
    m_fillMenu = std::move(fill);
}

QSize ToolbarOverflowTrigger::sizeHint() const
{
    // 16 is the icon's size and each 4 below is the row's spacing, so they must change together.
    // Without a badge the width is 30; a spinner of 12 and a percentage of 24 make it 74.
    int width = 2 * horizontalPadding + 16;
    if (m_showingBadge)
        width += 4 + m_spinner->sizeHint().width() + 4 + m_percent->sizeHint().width();
    return {width, controlHeight};
}

// Paints only the hover or press fill; the icon, spinner and percentage are child widgets drawn on
// top of it.
void ToolbarOverflowTrigger::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintControlFill(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), false, underMouse(), isDown());
}

} // namespace tarvo
