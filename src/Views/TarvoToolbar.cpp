/*
 * Creates every bar control once and from then on only rewrites what the controls show. build()
 * hands one widget per control and width variant to the overflow layout, and m_subviews finds them
 * again by id and variant. A click changes AppState or sets a controller's open flag; the
 * connected state signals lead to refresh(), which copies the current values into the controls, so
 * a handler never updates its own button. A new plan in m_planCache leads to refresh() as well.
 * build() has to run before the first refresh(), because the refresh steps expect every widget
 * they look up to exist.
 */
#include "Views/TarvoToolbar.h"

#include "Localization/L10n.h"
#include "State/AppState.h"
#include "State/ExportController.h"
#include "State/SettingsController.h"
#include "Views/ChromeEnvironment.h"
#include "Views/FloatingTopBar.h"
#include "Views/StandardColors.h"
#include "Views/ToolbarAccessibility.h"
#include "Views/ToolbarControls.h"
#include "Views/ToolbarPlanCache.h"
#include "Views/ViewerAccessibility.h"

#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

namespace tarvo {

using namespace ToolbarLayoutPlan;

namespace {

constexpr auto full = Variant::full;
constexpr auto compact = Variant::compact;
constexpr auto iconOnly = Variant::iconOnly;
constexpr auto leading = Region::leading;
constexpr auto trailing = Region::trailing;
// Translation comment passed to L10n::tr for the titles and tooltips of the three toggles made in
// build().
constexpr const char* toggleComment = "Toolbar toggle";

// Lookup key of m_subviews: the raw item id, a slash and the variant's enum number. add() puts the
// same text together from a role's id, so the two formats have to change together; otherwise
// subview() would return null for widgets that exist.
QString key(ItemID id, Variant variant)
{
    return rawValue(id) + u'/' + QString::number(int(variant));
}

// Font of the Clear title: 11 pixels like the photo count, but in medium weight.
QFont clearFont()
{
    QFont font;
    font.setPixelSize(11);
    font.setWeight(QFont::Medium);
    return font;
}

} // namespace

// m_layout receives m_planCache in its initializer, and members are initialized in the order the
// header declares them, so m_planCache has to stay declared above m_layout.
TarvoToolbar::TarvoToolbar(AppState& appState, SettingsController& settings,
                           ExportController& exportController, QWidget* parent)
    : QWidget(parent), m_appState(appState), m_settings(settings), m_export(exportController),
      m_planCache(new ToolbarPlanCache(this)), m_content(new ToolbarContent),
      m_layout(new ToolbarOverflowLayout(m_planCache))
{
    setObjectName(QStringLiteral("TarvoToolbar"));
    m_layout->setContentsMargins(
        int(WidthContract::contentHorizontalPadding), int(WidthContract::chromeOuterPadding),
        int(WidthContract::contentHorizontalPadding), int(WidthContract::chromeOuterPadding));
    m_content->setToolbarLayout(m_layout);
    m_content->setAccessibleName(L10n::tr(QStringLiteral("Culling tools"), "Toolbar accessibility"));
    // The controls must exist before the connections below are made, since each of those signals
    // runs refresh(), which reaches into widgets that build() creates.
    build();

    auto* bar = new FloatingTopBar(m_content);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(bar);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The bar stretches in width only. Its height is read from the finished FloatingTopBar and
    // pinned, so a surrounding layout can neither squeeze nor stretch it.
    setFixedHeight(bar->height());

    // Every change the bar shows re-reads the state; the published plan redraws the trigger.
    for (const auto signal :
         {&AppState::filterChanged, &AppState::sortSpecChanged, &AppState::keepersOnlyChanged,
          &AppState::searchQueryChanged, &AppState::stackBurstsChanged, &AppState::showScenesChanged,
          &AppState::autoAdvanceChanged, &AppState::viewChanged, &AppState::isScanningChanged,
          &AppState::indexProgressChanged, &AppState::assetsChanged, &AppState::appliedChanged})
        connect(&m_appState, signal, this, &TarvoToolbar::refresh);
    // Kept out of the loop above because a braced list of signal pointers needs one common type
    // and this signal belongs to another class. The trigger's badge depends on which controls
    // overflowed, so a new plan needs a refresh even when the state is unchanged.
    connect(m_planCache, &ToolbarPlanCache::planGenerationChanged, this, &TarvoToolbar::refresh);
    // Fills in what build() left open, such as the filter titles and the photo count, without
    // waiting for a first signal.
    refresh();
}

TarvoToolbar::~TarvoToolbar() = default;

// Every widget enters the layout here. Only items get a lookup entry; dividers and the trigger are
// kept in members of their own. Each id and variant pair must be added once, since a second insert
// would replace the first widget in m_subviews while the layout had received both.
void TarvoToolbar::add(QWidget* widget, const ToolbarSubviewRole& role)
{
    m_layout->addSubview(widget, role);
    if (role.kind == ToolbarSubviewRole::Kind::item)
        m_subviews.insert(role.id + u'/' + QString::number(int(role.variant)), widget);
}

// Makes an empty button and registers it; the caller sets symbol, title and action. Any variant
// other than full gets the ".iconOnly" name suffix, so a compact button made here would carry the
// wrong object name.
ToolbarButton* TarvoToolbar::addButton(ItemID id, Variant variant, std::optional<QString> group,
                                       Region region)
{
    auto* button = new ToolbarButton;
    button->setObjectName(rawValue(id) + (variant == full ? QString() : QStringLiteral(".iconOnly")));
    add(button, ToolbarSubviewRole::item(id, variant, std::move(group), region));
    return button;
}

ToolbarDivider* TarvoToolbar::addDivider(DividerID id)
{
    auto* divider = new ToolbarDivider;
    divider->setObjectName(rawValue(id));
    add(divider, ToolbarSubviewRole::divider(id));
    m_dividers.append(divider);
    return divider;
}

// Runs once, from the constructor, and adds the controls in bar order, leading before trailing.
// Texts and symbols that stay the same are set here; those that follow the state are left to
// refresh().
void TarvoToolbar::build()
{
    // Back to the open screen.
    ToolbarButton* back = addButton(ItemID::backButton, full, {}, leading);
    back->setSymbol(QStringLiteral("folder"), StandardColor::white());
    back->setTitle(L10n::tr(QStringLiteral("Folder"), "Toolbar back"), StandardColor::white());
    back->setToolTip(L10n::tr(QStringLiteral("Close this folder and choose another"), "Toolbar back"));
    connect(back, &QToolButton::clicked, this, [this] { m_appState.closeFolder(); });
    addDivider(DividerID::afterBackButton);

    // Grid or loupe, written straight into the state.
    m_viewSwitch = new ToolbarViewSwitch;
    m_viewSwitch->setObjectName(rawValue(ItemID::viewSwitch));
    m_viewSwitch->setAccessibleName(L10n::tr(QStringLiteral("View"), "Toolbar view switch a11y"));
    m_viewSwitch->setToolTip(L10n::tr(QStringLiteral("Grid (G) / Loupe (E)"), "Toolbar view switch"));
    m_viewSwitch->segmentButton(ToolbarViewSwitch::Segment::grid)
        ->setAccessibleName(L10n::tr(QStringLiteral("Grid"), "View mode"));
    m_viewSwitch->segmentButton(ToolbarViewSwitch::Segment::loupe)
        ->setAccessibleName(L10n::tr(QStringLiteral("Loupe"), "View mode"));
    // The handler only writes the state. Which segment looks selected is decided in refresh(), so
    // a view change made elsewhere shows up in the same way.
    connect(m_viewSwitch, &ToolbarViewSwitch::chosen, this, [this](ToolbarViewSwitch::Segment segment) {
        m_appState.setView(segment == ToolbarViewSwitch::Segment::grid ? ViewMode::grid : ViewMode::loupe);
    });
    add(m_viewSwitch, ToolbarSubviewRole::item(ItemID::viewSwitch, full, {}, leading));
    addDivider(DividerID::afterViewSwitch);

    // The filter menus, each in its full and its icon-only form.
    const auto filterMenu = [this](ItemID id, Variant variant,
                                   std::function<QList<ToolbarMenus::Row>()> rows) {
        ToolbarButton* menu = addButton(id, variant, filtersGroupID, leading);
        // The row builder is moved into the callback because it has to outlive this helper's
        // parameter. It runs each time the callback does, so the rows reflect the filter at that
        // moment and not at construction.
        menu->setMenuContent([rows = std::move(rows)](QMenu* m) { ToolbarMenus::fill(m, rows()); });
    };
    for (const Variant variant : {full, iconOnly})
        filterMenu(ItemID::starsFilter, variant,
                   [this] { return ToolbarMenus::starsFilterRows(m_appState); });
    for (const Variant variant : {full, iconOnly})
        filterMenu(ItemID::labelFilter, variant,
                   [this] { return ToolbarMenus::labelFilterRows(m_appState); });
    for (const Variant variant : {full, iconOnly})
        filterMenu(ItemID::flagFilter, variant, [this] { return ToolbarMenus::flagFilterRows(m_appState); });
    // Blurry has just two states, so it is a checkable button where the other filters open a menu.
    // It shares their group and, like them, has a full and an icon-only form.
    for (const Variant variant : {full, iconOnly}) {
        ToolbarButton* blurry = addButton(ItemID::blurryFilter, variant, filtersGroupID, leading);
        blurry->setCheckable(true);
        blurry->setAccessibleName(ToolbarMenus::blurryTitle());
        blurry->setToolTip(
            L10n::tr(QStringLiteral("Show only soft frames (below the blur threshold)"), "Blurry filter"));
        // The button's own check mark is ignored: the new value is the opposite of what the filter
        // holds. With the filter off, a click on either form asks for on, and refreshFilters()
        // then checks both forms.
        connect(blurry, &QToolButton::clicked, this, [this] {
            ToolbarMenus::setBlurryFilter(m_appState, !ToolbarMenus::blurryFilterOn(m_appState.filter()));
        });
    }

    // Clear has a single form and belongs to no group. It is registered for good; refreshFilters()
    // marks it present only while a filter is active.
    ToolbarButton* clear = addButton(ItemID::clearFilters, full, {}, leading);
    clear->setSymbol(QStringLiteral("xmark.circle.fill"), StandardColor::orange());
    clear->setTitle(L10n::tr(QStringLiteral("Clear"), "Toolbar clear filters"), StandardColor::orange());
    clear->setTitleFont(clearFont());
    clear->setToolTip(
        L10n::tr(QStringLiteral("Clear all filters (show every photo)"), "Toolbar clear filters"));
    connect(clear, &QToolButton::clicked, this, [this] { clearFilters(); });

    addDivider(DividerID::beforeSort);
    // The sort symbol is the same for every order, so it is set once here. The title and the
    // icon-only form's accessible name follow the sort spec in refreshFilters().
    for (const Variant variant : {full, iconOnly}) {
        ToolbarButton* sort = addButton(ItemID::sortControl, variant, sortTogglesGroupID, leading);
        sort->setSymbol(QStringLiteral("arrow.up.arrow.down"), StandardColor::white());
        sort->setMenuContent([this](QMenu* m) { ToolbarMenus::fill(m, ToolbarMenus::sortRows(m_appState)); });
    }

    const auto toggle = [this](ItemID id, const char* title, const char* symbol, const char* help,
                               void (TarvoToolbar::*action)()) {
        // Only a full form is made, so these toggles have no narrower variant: they are either in
        // the bar at full width or in the overflow menu.
        ToolbarButton* button = addButton(id, full, sortTogglesGroupID, leading);
        button->setCheckable(true);
        button->setSymbol(QString::fromLatin1(symbol), StandardColor::white());
        // The text goes through fromUtf8 because some help texts contain an em dash, which Latin-1
        // cannot hold. The symbol names are plain ASCII.
        button->setTitle(L10n::tr(QString::fromUtf8(title), toggleComment), StandardColor::white());
        button->setToolTip(L10n::tr(QString::fromUtf8(help), toggleComment));
        // clicked carries the button's new check state, but the action takes no argument, so Qt
        // drops it. The action flips the value in AppState instead.
        connect(button, &QToolButton::clicked, this, action);
    };
    toggle(ItemID::stackBursts, "Stack bursts", "square.stack.3d.up.fill",
           "Collapse each burst into one tile (its keeper) \u2014 click a stack to expand it",
           &TarvoToolbar::toggleStackBursts);
    toggle(ItemID::scenes, "Scenes", "rectangle.3.group",
           "Group photos into scenes by capture-time gaps. Shortcut: ] next scene, [ previous",
           &TarvoToolbar::toggleScenes);
    toggle(ItemID::autoAdvance, "Auto-advance", "forward.fill",
           "Auto-advance \u2014 after you rate, pick, reject, or label a photo, the selection jumps to the "
           "next one "
           "automatically, so you cull one key per photo. Turn off to stay on the current photo (e.g. to "
           "rate it "
           "more than once). Shortcut: A",
           &TarvoToolbar::toggleAutoAdvance);

    // Trailing.
    m_progressFull = new ToolbarProgressReadout(ToolbarProgressReadout::Form::full);
    m_progressFull->setObjectName(QStringLiteral("progress"));
    // The readouts are not ToolbarButtons, so their names and roles are set by hand. Both variants
    // share the item id progress, which is the id refresh() looks for in the overflow list.
    m_progressFull->setAccessibility(m_planCache, ToolbarAccessibilityRole::item(ItemID::progress, full));
    add(m_progressFull, ToolbarSubviewRole::item(ItemID::progress, full, {}, trailing));
    m_progressCompact = new ToolbarProgressReadout(ToolbarProgressReadout::Form::compact);
    m_progressCompact->setObjectName(QStringLiteral("progress.compact"));
    m_progressCompact->setAccessibility(m_planCache,
                                        ToolbarAccessibilityRole::item(ItemID::progress, compact));
    add(m_progressCompact, ToolbarSubviewRole::item(ItemID::progress, compact, {}, trailing));

    m_count = new QLabel;
    m_count->setObjectName(rawValue(ItemID::count));
    // Plain text keeps Qt from interpreting a translated string as rich text.
    m_count->setTextFormat(Qt::PlainText);
    QFont countFont;
    countFont.setPixelSize(11);
    m_count->setFont(countFont);
    ChromeStyle::foreground(m_count, ChromeTone::supportingText);
    add(m_count, ToolbarSubviewRole::item(ItemID::count, full, {}, trailing));

    // Export and settings show a symbol without a title, so each needs an explicit accessible
    // name.
    ToolbarButton* exportButton = addButton(ItemID::exportButton, full, {}, trailing);
    exportButton->setSymbol(QStringLiteral("square.and.arrow.up"), StandardColor::white());
    exportButton->setAccessibleName(L10n::tr(QStringLiteral("Export to Lightroom"), "Toolbar export"));
    exportButton->setToolTip(
        L10n::tr(QStringLiteral("Save your ratings and color labels as small files next to "
                                "your photos, for Lightroom and other apps that read XMP "
                                "(Ctrl+E)"),
                 "Toolbar export"));
    connect(exportButton, &QToolButton::clicked, this, &TarvoToolbar::openExport);

    ToolbarButton* settingsButton = addButton(ItemID::settingsButton, full, {}, trailing);
    settingsButton->setSymbol(QStringLiteral("gearshape"), StandardColor::white());
    settingsButton->setAccessibleName(L10n::tr(QStringLiteral("Settings"), "Toolbar settings"));
    settingsButton->setToolTip(L10n::tr(
        QStringLiteral("Settings \u2014 blur threshold, peaking, keepers-only (,)"), "Toolbar settings"));
    connect(settingsButton, &QToolButton::clicked, this, &TarvoToolbar::openSettings);

    m_trigger = new ToolbarOverflowTrigger;
    m_trigger->setObjectName(QStringLiteral("overflowTrigger"));
    m_trigger->setAccessibleName(L10n::tr(QStringLiteral("More controls"), "Toolbar overflow trigger"));
    m_trigger->setToolTip(
        L10n::tr(QStringLiteral("More controls \u2014 items that don't fit in the bar move here"),
                 "Toolbar overflow trigger"));
    // The rows are put together when the callback runs, from the plan published by then and a
    // fresh progressKind(). Nothing has to rebuild the menu when the state changes in between.
    m_trigger->setMenuContent(
        [this](QMenu* menu) { fillOverflowMenu(menu, overflowMenuContent(progressKind())); });
    // The trigger has a role of its own and is not an item, so subview() cannot find it; m_trigger
    // is the way to reach it.
    add(m_trigger, ToolbarSubviewRole::overflowTrigger());
}

// Worked out from AppState on every call and not stored. refresh() therefore asks once and uses
// that one value for both the readouts and the trigger's badge.
ProgressKind TarvoToolbar::progressKind() const
{
    return ProgressKind::current(m_appState);
}

// Leaves out widgets marked as not present: Clear while no filter is active, and both readouts
// while there is no progress to report.
QList<QWidget*> TarvoToolbar::emittedSubviews() const
{
    return m_layout->presentWidgets();
}

// Returns null for a pair that was never added, such as a compact sort control, because
// QHash::value falls back to a null pointer. A widget marked as not present is still found, which
// lets refresh() update it before it comes back.
QWidget* TarvoToolbar::subview(ItemID id, Variant variant) const
{
    return m_subviews.value(key(id, variant));
}

void TarvoToolbar::refresh()
{
    // An observer of a change made while refreshing sees the finished refresh.
    if (m_refreshing)
        return;
    // Set before the first control is touched, because a change below may publish a new plan whose
    // signal leads back here. Such a nested call returns at once and is not queued.
    m_refreshing = true;
    const ProgressKind kind = progressKind();

    // Every view other than the grid selects the loupe segment.
    m_viewSwitch->setSelected(m_appState.view() == ViewMode::grid ? ToolbarViewSwitch::Segment::grid
                                                                  : ToolbarViewSwitch::Segment::loupe);
    refreshFilters();
    refreshToggles();
    refreshProgress(kind);
    // A shown count of 240 reads "240 photos" in English; the overflow row uses the same text and
    // translation comment.
    m_count->setText(
        L10n::trf(QStringLiteral("%lld photos"), {m_appState.order().shownCount()}, "Toolbar photo count"));

    const IndexProgress* indexing = kind.indexing();
    // The badge needs both conditions: indexing is running and the last plan moved the progress
    // item out of the bar. While the readout is in the bar it shows the progress itself. When a
    // new plan changes that, its signal runs refresh() again and the badge follows.
    const bool badge = indexing && m_planCache->renderPlan().overflowed.contains(rawValue(ItemID::progress));
    m_trigger->setIndexingBadge(
        badge, indexing ? ToolbarProgress::percentText(indexing->indexed, indexing->total) : QString());

    // A hidden variant that changed its width tells no layout by itself.
    m_layout->invalidate();
    // Every path past the guard has to reach this line. An early return added above would leave
    // the flag set and block all later refreshes.
    m_refreshing = false;
}

void TarvoToolbar::refreshFilters()
{
    const Filter& filter = m_appState.filter();
    // Writes one filter into both of its forms. The full form shows the title, while the icon-only
    // form has room just for a badge, so both get the accessible name. The casts hold because
    // build() made both forms of these ids with addButton().
    const auto setMenu = [this](ItemID id, const QString& title, const QString& name, const QString& symbol,
                                const QColor& color, const std::optional<QString>& badge) {
        auto* fullForm = static_cast<ToolbarButton*>(subview(id, full));
        fullForm->setSymbol(symbol, color);
        fullForm->setTitle(title, color);
        auto* iconForm = static_cast<ToolbarButton*>(subview(id, iconOnly));
        iconForm->setSymbol(symbol, color);
        iconForm->setBadge(badge);
        for (ToolbarButton* form : {fullForm, iconForm})
            setAccessibleNameWhereChanged(*form, name);
    };
    // Stars have an accessible name of their own, whereas the label and flag filters are announced
    // by their visible title.
    setMenu(ItemID::starsFilter, ToolbarMenus::starsFilterTitle(filter),
            ToolbarMenus::starsFilterAccessibleName(filter), ToolbarMenus::starsFilterSymbol(filter),
            ToolbarMenus::starsFilterColor(filter), ToolbarMenus::starsFilterBadge(filter));
    setMenu(ItemID::labelFilter, ToolbarMenus::labelFilterTitle(filter),
            ToolbarMenus::labelFilterTitle(filter), ToolbarMenus::labelFilterSymbol(filter),
            ToolbarMenus::labelFilterTint(filter), ToolbarMenus::labelFilterBadge(filter));
    // The flag filter passes no badge, so its icon-only form tells its state by symbol and tint
    // alone.
    setMenu(ItemID::flagFilter, ToolbarMenus::pickFilterTitle(filter), ToolbarMenus::pickFilterTitle(filter),
            ToolbarMenus::flagFilterSymbol(filter), ToolbarMenus::flagFilterTint(filter), std::nullopt);

    const bool blurry = ToolbarMenus::blurryFilterOn(filter);
    const QColor blurryColor = blurry ? StandardColor::orange() : StandardColor::white();
    for (const Variant variant : {full, iconOnly}) {
        auto* toggle = static_cast<ToolbarButton*>(subview(ItemID::blurryFilter, variant));
        // setChecked does not emit clicked, so copying the state into the button cannot set the
        // filter again.
        toggle->setChecked(blurry);
        toggle->setOnFill(blurry);
        toggle->setSymbol(QStringLiteral("aqi.medium"), blurryColor);
        if (variant == full)
            toggle->setTitle(ToolbarMenus::blurryTitle(), blurryColor);
    }

    // Presence changes what the layout has to place, so Clear takes part in the next placement
    // only while it has something to clear.
    m_layout->setSubviewPresent(subview(ItemID::clearFilters), m_appState.hasActiveFilter());

    const QString sortTitle = ToolbarMenus::sortMenuTitle(m_appState.sortSpec());
    auto* sortFull = static_cast<ToolbarButton*>(subview(ItemID::sortControl, full));
    sortFull->setTitle(sortTitle, StandardColor::white());
    // The icon-only form shows no title, so the current order is given as its accessible name.
    setAccessibleNameWhereChanged(*subview(ItemID::sortControl, iconOnly), sortTitle);
}

// These ids exist only in the full variant, which is what subview() looks up by default. A toggle
// added in build() also needs an entry in this list, or its check mark would not follow the state.
void TarvoToolbar::refreshToggles()
{
    const std::pair<ItemID, bool> toggles[] = {{ItemID::stackBursts, m_appState.stackBursts()},
                                               {ItemID::scenes, m_appState.showScenes()},
                                               {ItemID::autoAdvance, m_appState.autoAdvance()}};
    for (const auto& [id, on] : toggles) {
        auto* button = static_cast<ToolbarButton*>(subview(id));
        button->setChecked(on);
        button->setOnFill(on);
    }
}

// Updates both widths, whichever is showing, so the layout can swap one for the other without
// stale contents.
void TarvoToolbar::refreshProgress(const ProgressKind& kind)
{
    for (ToolbarProgressReadout* readout : {m_progressFull, m_progressCompact}) {
        m_layout->setSubviewPresent(readout, kind.isPresent());
        readout->setKind(kind);
        const TarvoProgress* cull = kind.idleCull();
        // Without an idle cull the semantics are reset explicitly; otherwise a readout that moved
        // on to indexing would keep those of the culling progress.
        readout->setCullSemantics(cull ? std::optional(CullingProgressCopy::accessibilitySemantics(*cull))
                                       : std::nullopt);
    }
}

// ------------------------------------------------------------------ actions shared with the overflow menu

void TarvoToolbar::clearFilters()
{
    m_appState.clearFilters();
}

// Flips the value held by AppState and not a check mark, so the bar button and the overflow row
// give the same result: with stacking on, either one turns it off.
void TarvoToolbar::toggleStackBursts()
{
    m_appState.setStackBursts(!m_appState.stackBursts());
}

void TarvoToolbar::toggleScenes()
{
    m_appState.toggleShowScenes();
}

void TarvoToolbar::toggleAutoAdvance()
{
    m_appState.setAutoAdvance(!m_appState.autoAdvance());
}

// Action of the overflow row. The blurry buttons in the bar run the same expression in their own
// handler, so a change here belongs there too.
void TarvoToolbar::toggleBlurry()
{
    ToolbarMenus::setBlurryFilter(m_appState, !ToolbarMenus::blurryFilterOn(m_appState.filter()));
}

// Only raises the controller's open flag; the toolbar itself creates no export window.
void TarvoToolbar::openExport()
{
    m_export.setIsOpen(true);
}

void TarvoToolbar::openSettings()
{
    m_settings.setIsOpen(true);
}

} // namespace tarvo
