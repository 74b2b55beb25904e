/*
 * Builds the shortcut sheet once, in the constructor, from the groups the catalogue returns at
 * that moment. The constructor measures the widest key text over all groups before it makes a card
 * and hands that width down through card() to entryLine(), so the actions line up across cards as
 * well as within one. header() runs first and sets the window title that its own title label then
 * shows. The Done button changes only the state of the shared controller and leaves closing the
 * sheet to whoever follows that state. The cards paint themselves and read the contrast setting
 * again at each paint.
 */
#include "Views/KeyboardShortcutsView.h"

#include "Localization/L10n.h"
#include "State/ShortcutHelpController.h"
#include "Views/ChromeEnvironment.h"
#include "Views/DesignSystem.h"
#include "Views/SettingsViewStyle.h"
#include "Views/ShortcutCatalogue.h"
#include "Views/StandardColors.h"

#include <QAccessibleWidget>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace tarvo {

namespace {

constexpr int sheetPadding = 20;
constexpr int cardPadding = 14;
QFont keysFont()
{
    return SettingsViewStyle::font(12, QFont::DemiBold, true);
}

// One entry: the keys on one line in a fixed column, the action beside them; read as one element.
QWidget* entryLine(const ShortcutEntry& entry, int keysWidth, QWidget* parent)
{
    // The object names of the line and its labels are plain identifiers and stay untranslated; the
    // accessible name joins keys and action with a comma, so the pair can be announced as one
    // phrase.
    auto* line = new QWidget(parent);
    line->setObjectName(QStringLiteral("shortcutEntry"));
    line->setAccessibleName(entry.keys + QStringLiteral(", ") + entry.action);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    QLabel* keys = SettingsViewStyle::label(entry.keys, keysFont(), 1, line);
    keys->setObjectName(QStringLiteral("shortcutKeys"));
    // The width comes from the caller and is the same for the whole sheet; the action label takes
    // the rest of the line and wraps there.
    keys->setFixedWidth(keysWidth);
    keys->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QLabel* action = SettingsViewStyle::label(entry.action, SettingsViewStyle::font(12), 0.82, line);
    action->setObjectName(QStringLiteral("shortcutAction"));
    action->setWordWrap(true);
    action->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The two texts share their first baseline.
    const int lift = QFontMetrics(action->font()).ascent() - QFontMetrics(keys->font()).ascent();
    (lift > 0 ? keys : action)->setContentsMargins(0, std::abs(lift), 0, 0);
    // Both labels are top-aligned because the baseline correction above is a top margin on the
    // label with the smaller ascent. With ascents of 12 for the action and 10 for the keys, lift
    // is 2 and the keys move down by 2; vertical centring would undo that as soon as an action
    // wraps.
    layout->addWidget(keys, 0, Qt::AlignTop);
    layout->addWidget(action, 1, Qt::AlignTop);
    return line;
}

} // namespace

KeyboardShortcutsView::KeyboardShortcutsView(ShortcutHelpController& shortcuts, QWidget* parent)
    : QWidget(parent), m_shortcuts(shortcuts)
{
    setObjectName(QStringLiteral("KeyboardShortcutsView"));
    // header() is evaluated as an argument here, so the title, the subtitle and m_doneButton exist
    // before the scroll area is made.
    QVBoxLayout* layout = SettingsViewStyle::framePanel(this, QSize(sheetWidth, sheetHeight), header());

    QScrollArea* scroll = SettingsViewStyle::scrollArea(this);
    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("shortcutCards"));
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(sheetPadding, sheetPadding, sheetPadding, sheetPadding);
    grid->setHorizontalSpacing(cardSpacing);
    grid->setVerticalSpacing(cardSpacing);
    // The scroll bar's width is taken off beforehand, so the column count holds when the bar
    // appears. With a bar 14 wide, 680 - 40 - 14 leaves 626, which gives two columns.
    const int columns =
        columnCount(sheetWidth - 2 * sheetPadding - scroll->verticalScrollBar()->sizeHint().width());
    const QList<ShortcutGroup> groups = ShortcutCatalog::groups();
    const int keysWidth = keysColumnWidth(groups);
    // Cards fill the grid row by row: with two columns, index 3 lands in row 1, column 1. Top
    // alignment keeps a short card at its own height beside a taller neighbour.
    for (int i = 0; i < groups.size(); ++i)
        grid->addWidget(card(groups.at(i), keysWidth, content), i / columns, i % columns, Qt::AlignTop);
    // Equal stretch shares the width evenly between the columns, whatever the lengths of their
    // texts.
    for (int column = 0; column < columns; ++column)
        grid->setColumnStretch(column, 1);
    // Spare height goes below the cards. (Aligning the grid to the top instead would size it by its
    // plain size hint, shorter than its wrapped lines need at the sheet's width.)
    grid->setRowStretch(int((groups.size() + columns - 1) / columns), 1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);
}

int KeyboardShortcutsView::columnCount(int contentWidth)
{
    // Each card brings one spacing with it except the last, so one spacing is added to the width
    // before dividing: (626 + 18) / (250 + 18) is 2 in whole numbers. A width too small for one
    // card still gives 1, which also keeps the caller's division and remainder by this count
    // valid.
    return std::max(1, (contentWidth + cardSpacing) / (minimumCardWidth + cardSpacing));
}

int KeyboardShortcutsView::keysColumnWidth(const QList<ShortcutGroup>& groups)
{
    const QFont font = keysFont();
    // The advance is measured in whole and in fractional units and the larger result wins. A text
    // of 71.3 could be rounded down to 71, which would be too narrow; rounding the exact value up
    // gives 72. With no entries the result is 0.
    const QFontMetrics whole(font);
    const QFontMetricsF exact(font);
    int widest = 0;
    for (const ShortcutGroup& group : groups)
        for (const ShortcutEntry& entry : group.entries)
            widest = std::max({widest, whole.horizontalAdvance(entry.keys),
                               int(std::ceil(exact.horizontalAdvance(entry.keys)))});
    return widest;
}

QWidget* KeyboardShortcutsView::header()
{
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(sheetPadding, sheetPadding, sheetPadding, sheetPadding);
    auto* titles = new QVBoxLayout;
    titles->setContentsMargins(0, 0, 0, 0);
    titles->setSpacing(4);
    // The title has to be set before the label below is made, since the label takes its text from
    // windowTitle().
    setWindowTitle(
        L10n::tr(QStringLiteral("Keyboard Shortcuts"), "Shortcuts sheet title")); // names the sheet
    QLabel* title =
        SettingsViewStyle::label(windowTitle(), SettingsViewStyle::font(18, QFont::DemiBold), 1, row);
    title->setObjectName(QStringLiteral("shortcutsTitle"));
    titles->addWidget(title);
    QLabel* subtitle = SettingsViewStyle::description(
        L10n::tr(QStringLiteral("Fast culling keys pause when a text field or focused control is active."),
                 "Shortcuts sheet subtitle"),
        row, 12);
    subtitle->setObjectName(QStringLiteral("shortcutsSubtitle"));
    titles->addWidget(subtitle);
    layout->addLayout(titles, 1);
    m_doneButton = new QPushButton(L10n::tr(QStringLiteral("Done"), "Dismiss sheet"), row);
    m_doneButton->setObjectName(QStringLiteral("doneButton"));
    // A push button inside a dialog is auto-default unless told otherwise, and Return pressed
    // elsewhere in the dialog could then trigger it.
    m_doneButton->setAutoDefault(false);
    // The lambda reaches the controller through a reference held by this view, so the controller
    // must outlive the view.
    connect(m_doneButton, &QPushButton::clicked, this, [this] { m_shortcuts.setIsOpen(false); });
    layout->addWidget(m_doneButton, 0, Qt::AlignVCenter);
    return row;
}

QWidget* KeyboardShortcutsView::card(const ShortcutGroup& group, int keysWidth, QWidget* parent)
{
    auto* box = new ShortcutCard(parent);
    // The accessible name keeps the title's own case; only the visible label below is upper-cased.
    box->setAccessibleName(group.title);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(cardPadding, cardPadding, cardPadding, cardPadding);
    layout->setSpacing(10);
    // Upper-casing goes through the default locale because the rules differ between languages;
    // Turkish, for instance, maps i to a dotted capital.
    auto* title = new QLabel(QLocale().toUpper(group.title), box);
    title->setObjectName(QStringLiteral("groupTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(SettingsViewStyle::font(12, QFont::Bold));
    // The label's own palette is copied and one role replaced, so its other colours stay as they
    // were.
    QPalette palette = title->palette();
    palette.setColor(QPalette::WindowText, Theme::accent());
    title->setPalette(palette);
    layout->addWidget(title);
    auto* entries = new QVBoxLayout;
    entries->setContentsMargins(0, 0, 0, 0);
    entries->setSpacing(8);
    for (const ShortcutEntry& entry : group.entries)
        entries->addWidget(entryLine(entry, keysWidth, box));
    layout->addLayout(entries);
    return box;
}

namespace {

// A card is a group of the sheet, named by its title; a plain frame would reach assistive
// technologies as a window frame.
QAccessibleInterface* cardFactory(const QString& className, QObject* object)
{
    // Qt asks each installed factory by class name, namespace included, and a null result passes
    // the question on. The string must follow any renaming of the class or its namespace, or cards
    // silently lose their grouping role.
    if (className != QLatin1String("tarvo::ShortcutCard"))
        return nullptr;
    auto* card = qobject_cast<ShortcutCard*>(object);
    return card ? new QAccessibleWidget(card, QAccessible::Grouping) : nullptr;
}

} // namespace

ShortcutCard::ShortcutCard(QWidget* parent) : QFrame(parent)
{
    // The factory list belongs to the whole process, so the first card installs the factory and
    // later cards skip it.
    static std::once_flag accessibility;
    std::call_once(accessibility, [] { QAccessible::installFactory(&cardFactory); });
    setObjectName(QStringLiteral("shortcutCard"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The fill and border follow the contrast setting while the sheet is open.
    connect(&ChromeAccessibility::shared(), &ChromeAccessibility::changed, this,
            qOverload<>(&QWidget::update));
}

ShortcutCard::Look ShortcutCard::look(bool increasedContrast)
{
    // The fields are fill opacity, border opacity and border width, in that order.
    return increasedContrast ? Look{0.12, 0.45, 1.5} : Look{0.06, 0.12, 1};
}

void ShortcutCard::paintEvent(QPaintEvent*)
{
    const Look style = look(ChromeEnvironment::increasedContrast());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The border is stroked inside the box's edge.
    const double inset = style.borderWidth / 2;
    // A pen is centred on its path, so half of the border would fall outside the widget and be cut
    // off. A border of 1.5 moves the path in by 0.75, and the corner radius shrinks by the same
    // amount so that the outer edge keeps the card radius.
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QPainterPath path;
    path.addRoundedRect(box, Theme::Radius::card - inset, Theme::Radius::card - inset);
    // The fill goes first, so the inner half of the translucent border lies over it and the stroke
    // stays visible along its full width.
    painter.fillPath(path, StandardColor::white(style.fillOpacity));
    painter.setPen(QPen(StandardColor::white(style.borderOpacity), style.borderWidth));
    painter.drawPath(path);
}

} // namespace tarvo
