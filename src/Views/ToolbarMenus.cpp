/*
 * Turns the current filter and sort into what their toolbar controls show, and turns menu choices
 * back into state changes. The title, symbol, colour and badge functions are pure readers of a
 * Filter or SortSpec. The row builders mark their rows from the state at the moment they run,
 * while the closures they attach read the state again when triggered, so a choice changes one
 * field of the then current filter. Those closures hold a plain pointer to the AppState, which
 * therefore has to outlive the rows and the menus that fill builds from them.
 */
#include "Views/ToolbarMenus.h"

#include "Localization/L10n.h"
#include "State/AppState.h"
#include "Views/DesignSystem.h"
#include "Views/LabelColors.h"
#include "Views/StandardColors.h"
#include "Views/Symbols.h"

#include <QMenu>

namespace tarvo::ToolbarMenus {

namespace {

// These texts accompany the L10n calls for menu rows, so rows of one menu share the same one. The
// control titles pass texts of their own.
constexpr const char* starsComment = "Stars filter";
constexpr const char* flagComment = "Flag filter";
constexpr const char* sortKeyComment = "Sort key";
constexpr const char* sortDirectionComment = "Sort direction";
constexpr const char* sharpnessComment = "Sort option qualifying heuristic sharpness";

// Used by both sortTitle and sortRows, so the control and its menu row keep the same wording for
// this key.
QString sharpnessText()
{
    return L10n::tr(QStringLiteral("Sharpness suggestion (limited confidence)"), sharpnessComment);
}

} // namespace

bool starsFilterActive(const Filter& filter)
{
    return filter.minStars >= 1 || filter.unratedOnly;
}

// Unrated-only wins over a minimum when both are set. Otherwise a minimum of 3 gives "3+ ★", and
// no restriction gives the plain name of the control.
QString starsFilterTitle(const Filter& filter)
{
    if (filter.unratedOnly)
        return L10n::tr(QStringLiteral("Unrated"), "Stars filter title");
    if (filter.minStars != 0)
        return QString::number(filter.minStars) + QStringLiteral("+ \u2605");
    return L10n::tr(QStringLiteral("Stars"), "Stars filter title");
}

QString starsFilterAccessibleName(const Filter& filter)
{
    // Only the case whose title contains the star glyph needs separate wording. The other titles
    // are already words and are reused as they are.
    if (!filter.unratedOnly && filter.minStars != 0)
        return L10n::trf(QStringLiteral("Stars filter: %lld or more"), {qint64(filter.minStars)},
                         "Stars filter accessibility");
    return starsFilterTitle(filter);
}

QString starsFilterSymbol(const Filter& filter)
{
    if (filter.unratedOnly)
        return QStringLiteral("star.slash.fill");
    return starsFilterActive(filter) ? QStringLiteral("star.fill") : QStringLiteral("star");
}

QColor starsFilterColor(const Filter& filter)
{
    return starsFilterActive(filter) ? StandardColor::yellow() : StandardColor::white();
}

// Depends on the minimum alone: 4 gives "4+" and 0 gives no badge.
std::optional<QString> starsFilterBadge(const Filter& filter)
{
    if (filter.minStars >= 1)
        return QString::number(filter.minStars) + u'+';
    return std::nullopt;
}

// Names the label while exactly one is selected and gives a number from two upwards: red alone
// shows its localized name, red and blue together show "2 labels".
QString labelFilterTitle(const Filter& filter)
{
    if (filter.labels.isEmpty())
        return L10n::tr(QStringLiteral("Label"), "Label filter title");
    if (filter.labels.size() == 1)
        return localizedName(filter.labels.first());
    return L10n::trf(QStringLiteral("%lld labels"), {filter.labels.size()}, "Label filter title");
}

QString labelFilterSymbol(const Filter& filter)
{
    return filter.labels.isEmpty() ? QStringLiteral("tag") : QStringLiteral("tag.fill");
}

// A single label lends the control its own colour. Several labels have no common colour, so the
// theme's accent stands for them.
QColor labelFilterTint(const Filter& filter)
{
    if (filter.labels.isEmpty())
        return StandardColor::white();
    if (filter.labels.size() == 1)
        return labelDisplayColor(filter.labels.first());
    return Theme::accent();
}

// One label needs no number, because the title and the tint already identify it, so badges start
// at 2.
std::optional<QString> labelFilterBadge(const Filter& filter)
{
    if (filter.labels.size() >= 2)
        return QString::number(filter.labels.size());
    return std::nullopt;
}

// An empty optional means no flag filter, whereas Pick::none is a real filter for unflagged
// photos. The two must stay apart: the first gives "Flag", the second "Unflagged".
QString pickFilterTitle(const Filter& filter)
{
    if (!filter.pick)
        return L10n::tr(QStringLiteral("Flag"), "Flag filter title");
    switch (*filter.pick) {
    case Pick::pick:
        return L10n::tr(QStringLiteral("Picks"), "Flag filter title");
    case Pick::reject:
        return L10n::tr(QStringLiteral("Rejects"), "Flag filter title");
    // Listed without a default so that a compiler can warn when Pick gains a value. The result for
    // this case is the return after the switch.
    case Pick::none:
        break;
    }
    return L10n::tr(QStringLiteral("Unflagged"), "Flag filter title");
}

QString flagFilterSymbol(const Filter& filter)
{
    if (!filter.pick)
        return QStringLiteral("flag");
    switch (*filter.pick) {
    case Pick::pick:
        return QStringLiteral("flag.fill");
    case Pick::reject:
        return QStringLiteral("xmark");
    case Pick::none:
        break;
    }
    return QStringLiteral("minus");
}

QColor flagFilterTint(const Filter& filter)
{
    // Comparing an empty optional with a value gives false, so no filter falls through to white,
    // as does the unflagged filter.
    if (filter.pick == Pick::pick)
        return QColor::fromRgbF(0.25f, 0.75f, 0.3f);
    if (filter.pick == Pick::reject)
        return QColor::fromRgbF(0.9f, 0.25f, 0.22f);
    return StandardColor::white();
}

bool blurryFilterOn(const Filter& filter)
{
    return filter.bucket == FilterBucket::blurry;
}

QString blurryTitle()
{
    return L10n::tr(QStringLiteral("Blurry"), "Blurry filter");
}

// Short names for the control itself. The menu rows word one key differently: "Capture" here is
// "Capture time" in sortRows.
QString sortTitle(const SortSpec& spec)
{
    switch (spec.key) {
    case SortKey::capture:
        return L10n::tr(QStringLiteral("Capture"), "Sort title short");
    case SortKey::filename:
        return L10n::tr(QStringLiteral("Filename"), "Sort title short");
    case SortKey::rating:
        return L10n::tr(QStringLiteral("Rating"), "Sort title short");
    case SortKey::sharpness:
        break;
    }
    return sharpnessText();
}

QString sortMenuTitle(const SortSpec& spec)
{
    return L10n::trf(QStringLiteral("Sort: %@"), {sortTitle(spec)}, "Sort menu");
}

// Works on its own copy, so the caller's filter stays unchanged and the result can be handed to
// setFilter. Labels keep the order in which they were switched on: red, then blue, then red again
// leaves only blue.
Filter toggledLabel(Filter filter, LabelColor label)
{
    if (const qsizetype at = filter.labels.indexOf(label); at >= 0)
        filter.labels.removeAt(at);
    else
        filter.labels.append(label);
    return filter;
}

void toggleLabel(AppState& appState, LabelColor label)
{
    appState.setFilter(toggledLabel(appState.filter(), label));
}

// Choosing the flag that is already set clears the filter. With rejects active, Pick::reject leads
// to no flag filter, while Pick::pick switches straight to picks.
void pickFilterButton(AppState& appState, Pick pick)
{
    Filter filter = appState.filter();
    // The second branch is spelled as an optional because the conditional operator needs a common
    // type, which nullopt and a bare Pick do not have.
    filter.pick = filter.pick == pick ? std::nullopt : std::optional<Pick>(pick);
    appState.setFilter(std::move(filter));
}

// Switching off sets the bucket to all. It does not bring back a bucket that was set before
// blurry.
void setBlurryFilter(AppState& appState, bool on)
{
    Filter filter = appState.filter();
    filter.bucket = on ? FilterBucket::blurry : FilterBucket::all;
    appState.setFilter(std::move(filter));
}

QList<Row> starsFilterRows(AppState& appState)
{
    const Filter& f = appState.filter();
    // Two assignments, the unrated-only one first; each publishes and re-derives the order.
    const auto choose = [&appState](bool unratedOnly, int minStars) {
        return [state = &appState, unratedOnly, minStars] {
            Filter first = state->filter();
            first.unratedOnly = unratedOnly;
            state->setFilter(first);
            // Read again rather than reusing the first copy, so the second assignment builds on
            // whatever the state holds after the first.
            Filter second = state->filter();
            second.minStars = minStars;
            state->setFilter(second);
        };
    };
    QList<Row> rows{
        {L10n::tr(QStringLiteral("Any rating"), starsComment),
         {},
         !f.unratedOnly && f.minStars == 0,
         choose(false, 0)},
        {L10n::tr(QStringLiteral("Unrated"), starsComment), {}, f.unratedOnly, choose(true, 0)},
        Row::separator(),
    };
    // Unrated-only suppresses these marks, so "Unrated" and a minimum are not marked together.
    // With a minimum of 3 and unrated-only off, just "3+ stars" is marked.
    for (int n = 1; n <= 5; ++n)
        rows.append({L10n::trf(QStringLiteral("%lld+ stars"), {n}, starsComment),
                     {},
                     !f.unratedOnly && f.minStars == n,
                     choose(false, n)});
    return rows;
}

QList<Row> labelFilterRows(AppState& appState)
{
    const Filter& f = appState.filter();
    QList<Row> rows{
        {L10n::tr(QStringLiteral("Any label"), "Label filter"),
         {},
         f.labels.isEmpty(),
         [state = &appState] {
             Filter filter = state->filter();
             filter.labels.clear();
             state->setFilter(std::move(filter));
         }},
        Row::separator(),
    };
    // The rows toggle independently, so several can be marked at once. Switching off the last
    // selected label empties the list, which moves the mark to "Any label".
    for (const LabelColor label :
         {LabelColor::red, LabelColor::yellow, LabelColor::green, LabelColor::blue, LabelColor::purple})
        rows.append({localizedName(label), {}, f.labels.contains(label), [state = &appState, label] {
                         toggleLabel(*state, label);
                     }});
    return rows;
}

QList<Row> flagFilterRows(AppState& appState)
{
    const Filter& f = appState.filter();
    // Shares pickFilterButton's toggling, so triggering the marked row clears the flag filter,
    // with the same effect as "Any flag". The captured locals are used only while the list is
    // built; the stored action keeps just the state pointer and the flag.
    const auto flagRow = [&](Pick pick, const char* text, const char* symbol) {
        return Row{L10n::tr(QString::fromUtf8(text), flagComment), QString::fromLatin1(symbol),
                   f.pick == pick, [state = &appState, pick] { pickFilterButton(*state, pick); }};
    };
    return {
        {L10n::tr(QStringLiteral("Any flag"), flagComment),
         {},
         !f.pick.has_value(),
         [state = &appState] {
             Filter filter = state->filter();
             filter.pick.reset();
             state->setFilter(std::move(filter));
         }},
        Row::separator(),
        flagRow(Pick::pick, "Picks", "flag.fill"),
        flagRow(Pick::reject, "Rejects", "xmark"),
        flagRow(Pick::none, "Unflagged", "minus"),
    };
}

// Key and direction are two independent choices in one menu, so two rows are marked: one above the
// separator and one below it. Choosing a key passes no direction, and choosing a direction passes
// no key.
QList<Row> sortRows(AppState& appState)
{
    const SortSpec& spec = appState.sortSpec();
    const auto keyRow = [&](SortKey key, QString text) {
        return Row{
            std::move(text), {}, spec.key == key, [state = &appState, key] { state->applySortKey(key); }};
    };
    return {
        keyRow(SortKey::filename, L10n::tr(QStringLiteral("Filename"), sortKeyComment)),
        keyRow(SortKey::capture, L10n::tr(QStringLiteral("Capture time"), sortKeyComment)),
        keyRow(SortKey::rating, L10n::tr(QStringLiteral("Rating"), sortKeyComment)),
        keyRow(SortKey::sharpness, sharpnessText()),
        Row::separator(),
        {L10n::tr(QStringLiteral("Ascending"), sortDirectionComment),
         {},
         spec.ascending,
         [state = &appState] { state->applySortAscending(true); }},
        {L10n::tr(QStringLiteral("Descending"), sortDirectionComment),
         {},
         !spec.ascending,
         [state = &appState] { state->applySortAscending(false); }},
    };
}

// The marks are a snapshot of the rows passed in, so the menu has to be filled again to follow a
// later state change. Qt also flips a checkable action's own mark when it is triggered, regardless
// of the state.
void fill(QMenu* menu, const QList<Row>& rows)
{
    menu->clear();
    // Icons are drawn in the menu's own text colour, so they follow its palette.
    const QColor ink = menu->palette().color(QPalette::WindowText);
    for (const Row& row : rows) {
        if (row.isSeparator) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(row.text);
        if (!row.symbol.isEmpty())
            action->setIcon(symbolIcon(row.symbol, ink, 16));
        action->setCheckable(true);
        action->setChecked(row.marked);
        // The callback is copied into the connection because the rows may be gone by the time the
        // user clicks. It is tested first, since calling an empty std::function throws.
        QObject::connect(action, &QAction::triggered, menu, [action = row.action] {
            if (action)
                action();
        });
    }
}

} // namespace tarvo::ToolbarMenus
