/*
 * Edits the filename and capture-date parts of the search query that AppState owns. A user's edit
 * goes through one of the store methods, which copies the current query, replaces one part and
 * sets it back; the state's change signal leads to refreshFromState, which writes the query into
 * the controls. That way back must not look like a user's edit, or it would store a query again.
 * The photo count follows a separate signal.
 */
#include "Views/SearchOverlay.h"

#include "Localization/L10n.h"
#include "State/AppState.h"
#include "Views/DesignSystem.h"
#include "Views/Symbols.h"
#include "Views/TextStyle.h"

#include <QApplication>
#include <QDateEdit>
#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarvo {

namespace {

QColor white(double alpha)
{
    return QColor::fromRgbF(1, 1, 1, float(alpha));
}

// The panel's card: the window's panel colour at 94 %, rounded, with a faint white hairline.
class SearchPanel final : public QWidget {
public:
    explicit SearchPanel(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = Theme::panelBG();
        fill.setAlphaF(0.94f);
        QPainterPath card;
        card.addRoundedRect(QRectF(rect()), 12, 12);
        painter.fillPath(card, fill);
        painter.setPen(QPen(white(0.14), 1));
        // A 1-pixel pen is centred on its path, so the outline is inset by half a pixel to lie
        // wholly inside the widget; the radius shrinks by the same half, from 12 to 11.5.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 11.5, 11.5);
    }
};

// White text on the panel, in every colour group.
void paintWhite(QWidget* widget, double alpha = 1.0)
{
    QPalette palette = widget->palette();
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        palette.setColor(role, white(alpha));
    palette.setColor(QPalette::PlaceholderText, white(0.4));
    palette.setColor(QPalette::Base, Qt::transparent);
    widget->setPalette(palette);
}

QToolButton* symbolButton(const QString& symbol, const QColor& color, int size, const QString& name,
                          QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus); // a click leaves the keyboard where it was
    button->setIcon(symbolIcon(symbol, color, size));
    button->setIconSize(QSize(size, size));
    button->setAccessibleName(name);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

// Builds both faces of the bound at once, the date row and the unset button; setDay decides which
// is visible. The three connections only emit dayChosen and leave m_day alone: it changes when
// setDay is called.
SearchDateBound::SearchDateBound(const QString& label, QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred); // as wide as what it shows
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_dateRow = new QWidget(this);
    auto* row = new QHBoxLayout(m_dateRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_field = new QDateEdit(m_dateRow);
    m_field->setCalendarPopup(true);
    m_field->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
    m_field->setFixedWidth(108);
    m_field->setAccessibleName(label); // the label is not shown, it names the field
    paintWhite(m_field);
    QPalette fieldColours = m_field->palette();
    // Has to follow paintWhite, which makes the base transparent and would undo this faint fill.
    fieldColours.setColor(QPalette::Base, white(0.08));
    for (QPalette::ColorRole role : {QPalette::Button, QPalette::Window, QPalette::Light, QPalette::Midlight})
        fieldColours.setColor(role, QColor(0x2a, 0x29, 0x27));
    m_field->setPalette(fieldColours);
    m_clear = symbolButton(QStringLiteral("xmark.circle.fill"), white(0.45), 14,
                           L10n::tr(QStringLiteral("Clear date"), "Search overlay"), m_dateRow);
    row->addWidget(m_field);
    row->addWidget(m_clear);
    layout->addWidget(m_dateRow);

    m_unset = new QToolButton(this);
    m_unset->setText(label + QStringLiteral("\u2026"));
    m_unset->setAutoRaise(true);
    m_unset->setFocusPolicy(Qt::NoFocus);
    m_unset->setToolTip(L10n::tr(QStringLiteral("Any date"), "Search overlay"));
    m_unset->setCursor(Qt::PointingHandCursor);
    paintWhite(m_unset, 0.7);
    layout->addWidget(m_unset);

    connect(m_field, &QDateEdit::dateChanged, this, [this](QDate date) { Q_EMIT dayChosen(date); });
    connect(m_clear, &QToolButton::clicked, this, [this] { Q_EMIT dayChosen(std::nullopt); });
    connect(m_unset, &QToolButton::clicked, this, [this] { Q_EMIT dayChosen(QDate::currentDate()); });
    setDay(std::nullopt);
}

void SearchDateBound::setDay(std::optional<QDate> day)
{
    m_day = day;
    if (day) {
        // Without the blocker setDate would emit dateChanged, and a refresh from the state would
        // come back as a day chosen by the user.
        const QSignalBlocker quiet(m_field);
        m_field->setDate(*day);
    }
    m_dateRow->setVisible(day.has_value());
    m_unset->setVisible(!day.has_value());
    updateGeometry(); // the row makes room for the other control
}

SearchOverlay::SearchOverlay(AppState& appState, QWidget* parent) : QWidget(parent), m_appState(appState)
{
    setObjectName(QStringLiteral("SearchOverlay"));
    setAttribute(Qt::WA_TranslucentBackground);

    m_panel = new SearchPanel(this);
    m_panel->setAccessibleName(
        L10n::tr(QStringLiteral("Search by filename or capture date"), "Search overlay"));
    m_panel->setFont(TextStyle::font(this, TextStyle::body));
    paintWhite(m_panel);
    auto* row = new QHBoxLayout(m_panel);
    row->setContentsMargins(14, 9, 14, 9);
    row->setSpacing(10);

    auto* glass = new SymbolView(QStringLiteral("magnifyingglass"), white(0.55), 14, m_panel);
    glass->setFixedSize(14, 14);
    row->addWidget(glass);

    m_field = new QLineEdit(m_panel);
    m_field->setFrame(false);
    m_field->setPlaceholderText(L10n::tr(QStringLiteral("Search filenames"), "Search overlay"));
    m_field->setMinimumWidth(180);
    m_field->setAccessibleName(m_field->placeholderText());
    paintWhite(m_field);
    row->addWidget(m_field, 1);

    m_from = new SearchDateBound(L10n::tr(QStringLiteral("From"), "Search overlay date"), m_panel);
    m_to = new SearchDateBound(L10n::tr(QStringLiteral("To"), "Search overlay date"), m_panel);
    row->addWidget(m_from);
    row->addWidget(m_to);

    m_count = new QLabel(m_panel);
    m_count->setTextFormat(Qt::PlainText);
    m_count->setFont(TextStyle::font(this, TextStyle::subheadline, QFont::Medium));
    TextStyle::setColor(m_count, white(0.55));
    m_count->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred); // never truncated
    row->addWidget(m_count);

    m_close = symbolButton(QStringLiteral("xmark"), Qt::white, 12,
                           L10n::tr(QStringLiteral("Close search"), "Search overlay"), m_panel);
    m_close->setToolTip(m_close->accessibleName());
    row->addWidget(m_close);

    // textEdited fires for typing but not for setText, so refreshFromState does not come back into
    // storeFilename.
    connect(m_field, &QLineEdit::textEdited, this, &SearchOverlay::storeFilename);
    connect(m_from, &SearchDateBound::dayChosen, this, &SearchOverlay::storeFrom);
    connect(m_to, &SearchDateBound::dayChosen, this, &SearchOverlay::storeTo);
    connect(m_close, &QToolButton::clicked, this, &SearchOverlay::close);
    // The exit command: Escape wherever the panel has the keyboard.
    m_field->installEventFilter(this);
    m_from->dateField()->installEventFilter(this);
    m_to->dateField()->installEventFilter(this);

    connect(&m_appState, &AppState::searchQueryChanged, this, &SearchOverlay::refreshFromState);
    connect(&m_appState, &AppState::appliedChanged, this, &SearchOverlay::refreshCount);
    connect(&m_appState, &AppState::isSearchPresentedChanged, this, [this] {
        if (m_appState.isSearchPresented())
            focusField(); // asked for again while open: back to the field
    });
    // The signals report only later changes, so the controls are filled once from the query
    // already in force.
    refreshFromState();
    refreshCount();
    setFixedHeight(topPadding + m_panel->sizeHint().height());
}

// Uses startOfDay rather than a fixed 00:00, because a clock change can skip midnight; the day
// then starts at its first existing moment. In UTC, 2 January 1970 gives 86400.0.
double SearchOverlay::dayStart(const QDate& day, double fallback)
{
    const QDateTime start = day.startOfDay();
    return start.isValid() ? double(start.toMSecsSinceEpoch()) / 1000.0 : fallback;
}

double SearchOverlay::dayEndBound(const QDate& day, double fallback)
{
    // The next day's start is the exclusive end; the query's bound is inclusive, so it holds the
    // last representable instant before it. "23:59:59" would leave out a capture at 23:59:59.5.
    const QDateTime next = day.addDays(1).startOfDay();
    if (!day.isValid() || !next.isValid())
        return fallback;
    // In UTC, 1 January 1970 gives the largest double below 86400.0: a capture at 86399.5 is
    // inside, one at 86400.0 is not.
    return std::nextafter(double(next.toMSecsSinceEpoch()) / 1000.0,
                          -std::numeric_limits<double>::infinity());
}

// Rounds down, not to the nearest millisecond: a bound from dayEndBound lies a hair before
// midnight and would otherwise show as the next day. A plain cast would go wrong before 1970:
// -0.0005 s is -0.5 ms, which floor takes to -1, still 31 December 1969 in UTC, while the cast
// gives 0.
QDate SearchOverlay::dayOf(double secondsSince1970)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(std::floor(secondsSince1970 * 1000.0))).date();
}

void SearchOverlay::refreshFromState()
{
    const SearchQuery& query = m_appState.searchQuery();
    // setText moves the cursor to the end, so it is skipped when the text already matches;
    // otherwise typing in the middle of a name would lose its place.
    if (m_field->text() != query.filename)
        m_field->setText(query.filename);
    m_from->setDay(query.captureFrom ? std::optional(dayOf(*query.captureFrom)) : std::nullopt);
    m_to->setDay(query.captureTo ? std::optional(dayOf(*query.captureTo)) : std::nullopt);
}

void SearchOverlay::refreshCount()
{
    // Photos, not tiles: a collapsed burst counts every frame it holds.
    m_count->setText(
        L10n::trf(QStringLiteral("%lld photos"), {m_appState.order().shownCount()}, "toolbar count"));
    // The width is fixed, so it is set again after each new text, or a count growing from 99 to
    // 100 would be cut off.
    m_count->setFixedWidth(m_count->sizeHint().width());
}

void SearchOverlay::storeFilename(const QString& text)
{
    SearchQuery query = m_appState.searchQuery();
    query.filename = text; // as typed; the search trims it where it is used
    m_appState.setSearchQuery(std::move(query));
}

void SearchOverlay::storeFrom(std::optional<QDate> day)
{
    // The fallback for a day that cannot be computed is the present moment, so the bound stays
    // set; only an empty day clears it.
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    SearchQuery query = m_appState.searchQuery();
    query.captureFrom = day ? std::optional(dayStart(*day, now)) : std::nullopt;
    m_appState.setSearchQuery(std::move(query));
}

void SearchOverlay::storeTo(std::optional<QDate> day)
{
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    SearchQuery query = m_appState.searchQuery();
    query.captureTo = day ? std::optional(dayEndBound(*day, now)) : std::nullopt;
    m_appState.setSearchQuery(std::move(query));
}

void SearchOverlay::close()
{
    m_appState.setIsSearchPresented(false); // the query stays in force
}

void SearchOverlay::focusField()
{
    m_field->setFocus(Qt::OtherFocusReason);
}

// The panel keeps its own height and takes the width between the side margins: a width of 1000
// gives a panel 856 wide starting at x 72, and below 144 the width stops at 0. Geometry and mask
// share one rectangle and must change together.
void SearchOverlay::layoutPanel()
{
    const int height = m_panel->sizeHint().height();
    const QRect area(sidePadding, topPadding, std::max(width() - 2 * sidePadding, 0), height);
    m_panel->setGeometry(area);
    setMask(QRegion(area)); // clicks beside the panel reach the photos below
}

void SearchOverlay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutPanel();
}

void SearchOverlay::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    layoutPanel();
    focusField();
}

// Qt passes Tab from a child up to its parents through this method. Returning true, even with no
// field to go to, keeps the focus from leaving the panel.
bool SearchOverlay::focusNextPrevChild(bool next)
{
    QList<QWidget*> fields{m_field, m_from->dateField(), m_to->dateField()};
    // A date field is hidden while its bound is unset, so Tab skips it.
    fields.removeIf([](const QWidget* field) { return !field->isVisible() || !field->isEnabled(); });
    if (fields.isEmpty())
        return true;
    const QWidget* focus = QApplication::focusWidget();
    // The focus may be on a child inside a field, which counts as the field.
    const auto at = std::find_if(fields.cbegin(), fields.cend(), [focus](const QWidget* field) {
        return field == focus || field->isAncestorOf(focus);
    });
    const qsizetype count = fields.size();
    // With no field focused, Tab lands on the first field and Shift-Tab on the last. Going back
    // adds count - 1 instead of subtracting 1, which keeps the index from turning negative: with
    // three fields, back from 0 is (0 + 2) % 3 = 2 and forward from 2 is (2 + 1) % 3 = 0.
    const qsizetype from = at == fields.cend() ? (next ? count - 1 : 0) : at - fields.cbegin();
    fields[(from + (next ? 1 : count - 1)) % count]->setFocus(next ? Qt::TabFocusReason
                                                                   : Qt::BacktabFocusReason);
    return true;
}

bool SearchOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        close();
        // Consumes the press, so the field does not handle Escape as well.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tarvo
