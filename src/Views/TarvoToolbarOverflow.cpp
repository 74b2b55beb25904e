// The overflow menu of the workspace toolbar: one row for every control the last placement moved
// out of the bar, in the planner's overflow order. A row does exactly what its control does.

#include "Localization/L10n.h"
#include "State/AppState.h"
#include "Views/Symbols.h"
#include "Views/TarvoToolbar.h"
#include "Views/ToolbarPlanCache.h"

#include <QMenu>

namespace tarvo {

using namespace ToolbarLayoutPlan;

namespace {
// Translation comment for texts worded for this menu. Texts shared with the bar, such as the photo
// count, pass the bar's comment instead.
constexpr const char* overflowComment = "Toolbar overflow";
} // namespace

// Ids for which overflowRow() has no row are skipped, so the result can be shorter than the
// overflow list but keeps its order. With nothing overflowed it is empty.
QList<ToolbarOverflowRow> TarvoToolbar::overflowMenuContent(const ProgressKind& progress)
{
    QList<ToolbarOverflowRow> rows;
    for (const QString& id : m_planCache->renderPlan().overflowed)
        if (std::optional<ToolbarOverflowRow> row = overflowRow(id, progress))
            rows.append(std::move(*row));
    return rows;
}

// Builds the row for one raw id from the state as it is now; null means that the id is unknown or
// has no row. Text and check mark are snapshots, while the actions read the state again when they
// run.
std::optional<ToolbarOverflowRow> TarvoToolbar::overflowRow(const QString& id, const ProgressKind& progress)
{
    using Form = ToolbarOverflowRow::Form;
    const std::optional<ItemID> item = itemIDFromRaw(id);
    if (!item)
        return std::nullopt;
    // The helpers below capture by reference, which is fine while this call lasts. The actions
    // inside them run long after it returns, so they copy the pointer and the method instead of
    // referring to these locals.
    TarvoToolbar* self = this;
    AppState& state = m_appState;
    const auto button = [&](QString text, const char* symbol, void (TarvoToolbar::*action)()) {
        // The rows are filled by position, in the field order id, form, text, symbol, isOn,
        // action, submenu. Reordering ToolbarOverflowRow means changing every one of these lists.
        return ToolbarOverflowRow{id,
                                  Form::button,
                                  std::move(text),
                                  QString::fromLatin1(symbol),
                                  false,
                                  [self, action] { (self->*action)(); },
                                  {}};
    };
    const auto toggle = [&](const char* title, bool on, void (TarvoToolbar::*action)()) {
        return ToolbarOverflowRow{id, Form::toggle, L10n::tr(QString::fromUtf8(title), overflowComment),
                                  {}, on,           [self, action] { (self->*action)(); },
                                  {}};
    };
    // The entries carry the actions, so the row's own action stays empty.
    const auto submenu = [&](QString title, QList<ToolbarMenus::Row> rows) {
        return ToolbarOverflowRow{id, Form::submenu, std::move(title), {}, false, {}, std::move(rows)};
    };
    const auto info = [&](QString text) {
        return ToolbarOverflowRow{id, Form::infoLine, std::move(text), {}, false, {}, {}};
    };

    switch (*item) {
    case ItemID::clearFilters:
        return button(L10n::tr(QStringLiteral("Clear Filters"), overflowComment), "xmark.circle.fill",
                      &TarvoToolbar::clearFilters);
    case ItemID::count:
        return info(
            L10n::trf(QStringLiteral("%lld photos"), {state.order().shownCount()}, "Toolbar photo count"));
    case ItemID::stackBursts:
        return toggle("Stack bursts", state.stackBursts(), &TarvoToolbar::toggleStackBursts);
    case ItemID::scenes:
        return toggle("Scenes", state.showScenes(), &TarvoToolbar::toggleScenes);
    case ItemID::autoAdvance:
        return toggle("Auto-advance", state.autoAdvance(), &TarvoToolbar::toggleAutoAdvance);
    case ItemID::sortControl:
        // The current order goes into the title, so it can be read without opening the submenu.
        return submenu(L10n::trf(QStringLiteral("Sort: %@"), {ToolbarMenus::sortTitle(state.sortSpec())},
                                 overflowComment),
                       ToolbarMenus::sortRows(state));
    case ItemID::progress:
        return info(ToolbarProgress::progressInfoLine(progress));
    case ItemID::starsFilter:
        return submenu(ToolbarMenus::starsFilterTitle(state.filter()), ToolbarMenus::starsFilterRows(state));
    case ItemID::labelFilter:
        return submenu(ToolbarMenus::labelFilterTitle(state.filter()), ToolbarMenus::labelFilterRows(state));
    case ItemID::flagFilter:
        return submenu(ToolbarMenus::pickFilterTitle(state.filter()), ToolbarMenus::flagFilterRows(state));
    case ItemID::blurryFilter:
        // Written out because the toggle helper translates a literal, while blurryTitle() already
        // returns the finished text it shares with the bar.
        return ToolbarOverflowRow{id,
                                  Form::toggle,
                                  ToolbarMenus::blurryTitle(),
                                  {},
                                  ToolbarMenus::blurryFilterOn(state.filter()),
                                  [self] { self->toggleBlurry(); },
                                  {}};
    case ItemID::viewSwitch: {
        const QString grid = L10n::tr(QStringLiteral("Grid"), "View mode");
        const QString loupe = L10n::tr(QStringLiteral("Loupe"), "View mode");
        const bool inGrid = state.view() == ViewMode::grid;
        // Exactly one of the two entries is checked: in the grid inGrid is true, so Grid gets true
        // and Loupe gets false. The entries capture the address of the state because the local
        // reference is gone by the time they run.
        return submenu(L10n::trf(QStringLiteral("View: %@"), {inGrid ? grid : loupe}, overflowComment),
                       {{grid, {}, inGrid, [s = &state] { s->setView(ViewMode::grid); }},
                        {loupe, {}, !inGrid, [s = &state] { s->setView(ViewMode::loupe); }}});
    }
    case ItemID::exportButton:
        return button(L10n::tr(QStringLiteral("Export to Lightroom\u2026"), overflowComment),
                      "square.and.arrow.up", &TarvoToolbar::openExport);
    case ItemID::settingsButton:
        return button(L10n::tr(QStringLiteral("Settings\u2026"), overflowComment), "gearshape",
                      &TarvoToolbar::openSettings);
    case ItemID::backButton:
        break; // never overflows
    }
    // Reached only for the back button; overflowMenuContent() then leaves the row out.
    return std::nullopt;
}

// Rebuilds the menu from nothing, so it can be called again on the same menu. Old submenus have to
// go before the new ones are added, or the search for direct children would find those as well.
void TarvoToolbar::fillOverflowMenu(QMenu* menu, const QList<ToolbarOverflowRow>& rows)
{
    using Form = ToolbarOverflowRow::Form;
    // The submenus of the last opening belong to the menu, not to its actions.
    for (QMenu* submenu : menu->findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
        submenu->deleteLater();
    // Deletes the actions the menu owns, and their connections with them, so an old row cannot
    // fire a second time.
    menu->clear();
    // Icons are drawn in the menu's own text colour, so they match the rows in light and dark
    // palettes.
    const QColor ink = menu->palette().color(QPalette::WindowText);
    for (const ToolbarOverflowRow& row : rows) {
        if (row.form == Form::submenu) {
            QMenu* sub = menu->addMenu(row.text);
            // A submenu appears in its parent as an action, so the id goes on that action. Every
            // row can then be found by its id, whatever its form.
            sub->menuAction()->setObjectName(row.id);
            ToolbarMenus::fill(sub, row.submenu);
            // Submenu rows end here, so the case for them in the switch below only completes the
            // enum.
            continue;
        }
        QAction* action = menu->addAction(row.text);
        action->setObjectName(row.id);
        switch (row.form) {
        case Form::button:
            if (!row.symbol.isEmpty())
                action->setIcon(symbolIcon(row.symbol, ink, 16));
            break;
        case Form::toggle:
            // The mark shows the state when the menu was filled. Setting it does not emit
            // triggered, so it runs no action.
            action->setCheckable(true);
            action->setChecked(row.isOn);
            break;
        case Form::infoLine:
            action->setEnabled(false); // read-only information
            break;
        case Form::submenu:
            break;
        }
        // Info lines have no action, and calling an empty std::function would throw. The menu is
        // the connection's context, so the connection ends with it.
        if (row.action)
            QObject::connect(action, &QAction::triggered, menu, row.action);
    }
}

} // namespace tarvo
