/*
 * Drives a real toolbar from an in-memory application state and checks what it emits, shows,
 * exposes to assistive technologies and does when used. State changes alter the list of emitted
 * widgets at once, while visibility follows a layout plan that is published through the event
 * loop, so tests that look at visible controls must settle the bar after a change or resize. The
 * tests then compare that plan with the visible widgets, the overflow menu and the accessibility
 * tree. The export and settings controllers are shared by the whole process, so the fixture closes
 * both before each test.
 */
#include "Views/TarvoToolbar.h"
#include "State/CullingTestSupport.h"
#include "State/ExportController.h"
#include "State/SettingsController.h"
#include "ViewTestSupport.h"
#include "Views/StandardColors.h"
#include "Views/ToolbarAccessibility.h"
#include "Views/ToolbarControls.h"
#include "Views/ToolbarPlanCache.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace tarvo;
using namespace tarvo::ToolbarLayoutPlan;
using tarvo::test::CullingFixture;

namespace {

// Photo n rated `rating`.
Asset ratedPhoto(int n, int rating)
{
    // The number is zero-padded to three digits in base 10, so photo 7 is named "p007".
    Asset asset = test::photo(QStringLiteral("p%1").arg(n, 3, 10, QLatin1Char('0')));
    asset.rating = rating;
    return asset;
}

// Supplies states through CullingFixture and bars through shown(). A bar refers to its state, so a
// test creates the state first and lets it go last.
class Toolbar : public ::testing::Test, protected CullingFixture {
protected:
    void SetUp() override
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // An earlier test may have left these open; the checks that a click opens them would then
        // pass without the click doing anything.
        ExportController::shared().setIsOpen(false);
        SettingsController::shared().setIsOpen(false);
    }
    // Leaves the C locale behind, whatever the default was before the test.
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    // Ten photos, two of them rated.
    std::unique_ptr<AppState> tenPhotos()
    {
        // Photos 0 and 1 get three stars and the other eight none, which is where "2 / 10" and "8
        // left" in the expectations below come from.
        QList<Asset> assets;
        for (int i = 0; i < 10; ++i)
            assets.append(ratedPhoto(i, i < 2 ? 3 : 0));
        return make(assets, nullptr, QStringLiteral("/shoot"));
    }

    std::unique_ptr<TarvoToolbar> shown(AppState& state, int windowWidth)
    {
        // The bar keeps a reference to the state, so the caller's state must outlive the returned
        // bar.
        auto bar =
            std::make_unique<TarvoToolbar>(state, SettingsController::shared(), ExportController::shared());
        bar->resize(windowWidth, bar->height());
        // Without show() each child would report itself as not visible, and visibleIDs() would be
        // empty at any width.
        bar->show();
        settle(*bar);
        return bar;
    }

    // Until the placement's plan is published and the bar has redrawn for it.
    static void settle(TarvoToolbar& bar)
    {
        // One quiet pass is not enough: redrawing for a published plan can request another. The
        // second pass runs that redraw, and the method returns only if nothing is pending
        // afterwards. After ten turns it gives up silently, leaving the caller's expectations to
        // fail instead of hanging.
        for (int turn = 0; turn < 10; ++turn) {
            QCoreApplication::processEvents();
            if (!bar.planCache().publicationPending())
                QCoreApplication::processEvents();
            if (!bar.planCache().publicationPending())
                return;
        }
    }

    static void resizeTo(TarvoToolbar& bar, int windowWidth)
    {
        // Changes the width alone; the bar keeps its own height.
        bar.resize(windowWidth, bar.height());
        settle(bar);
    }

    static QStringList visibleIDs(const TarvoToolbar& bar)
    {
        // The emitted list holds both the full and the compact form of some controls, so filtering
        // by visibility tells which form the layout chose. The order is that of the bar.
        QStringList ids;
        for (QWidget* widget : bar.emittedSubviews())
            if (widget->isVisible())
                ids.append(widget->objectName());
        return ids;
    }

    static QStringList accessibleNames(const TarvoToolbar& bar)
    {
        // Reads direct children only: the view switch contributes one name, not one for each
        // segment.
        QAccessibleInterface* content = QAccessible::queryAccessibleInterface(bar.content());
        QStringList names;
        for (int i = 0; i < content->childCount(); ++i)
            names.append(content->child(i)->text(QAccessible::Name));
        return names;
    }
};

} // namespace

// The bar emits a fixed sequence; the clear button and the progress pair come and go.
TEST_F(Toolbar, EmitsTheClearButtonAndTheProgressPairOnlyWhileTheyApply)
{
    // This test never shows the bar and never settles it, because the emitted list must follow the
    // state immediately.
    auto empty = make({}, nullptr, QStringLiteral("/shoot"));
    TarvoToolbar bar(*empty, SettingsController::shared(), ExportController::shared());
    EXPECT_FALSE(bar.progressKind().isPresent());
    EXPECT_EQ(bar.emittedSubviews().size(), 22);

    // Each case switches on one condition by itself: minimum stars, unrated only, a label, a flag,
    // a bucket, keepers only, a filename search. Pick::none is a real condition, unflagged photos,
    // whereas std::nullopt means any flag.
    for (const auto& activate : std::initializer_list<std::function<void(AppState&)>>{
             [](AppState& s) { s.setFilter(Filter(2, false)); },
             [](AppState& s) { s.setFilter(Filter(0, true)); },
             [](AppState& s) { s.setFilter(Filter(0, false, {LabelColor::red})); },
             [](AppState& s) { s.setFilter(Filter(0, false, {}, Pick::none)); },
             [](AppState& s) { s.setFilter(Filter(0, false, {}, std::nullopt, FilterBucket::blurry)); },
             [](AppState& s) { s.setKeepersOnly(true); },
             [](AppState& s) {
                 SearchQuery query;
                 query.filename = QStringLiteral("DSC");
                 s.setSearchQuery(query);
             },
         }) {
        activate(*empty);
        // Fatal, because the next line reads position 12; a list of the wrong length would make
        // that position meaningless.
        ASSERT_EQ(bar.emittedSubviews().size(), 23);
        EXPECT_EQ(bar.emittedSubviews()[12], bar.subview(ItemID::clearFilters));
        // Must undo keepers-only and the search as well as the filter, or the count would not
        // return to 22 and the next case would start with a button already there.
        empty->clearFilters();
        EXPECT_EQ(bar.emittedSubviews().size(), 22);
    }

    // The filters are clear again, so the total is 22 + 2 = 24. Both forms of the readout are
    // emitted together, and the choice between them is left to the layout.
    empty->setIsScanning(true);
    ASSERT_EQ(bar.emittedSubviews().size(), 24);
    EXPECT_EQ(bar.emittedSubviews()[18], bar.subview(ItemID::progress, Variant::full));
    EXPECT_EQ(bar.emittedSubviews()[19], bar.subview(ItemID::progress, Variant::compact));
    EXPECT_EQ(bar.emittedSubviews().last(), bar.overflowTriggerWidget());
}

TEST_F(Toolbar, ProgressKindScanningThenIndexingThenCulling)
{
    auto state = tenPhotos();
    // Scanning and indexing are set at the same time on purpose, to show that scanning wins;
    // clearing it uncovers the indexing progress stored earlier.
    state->setIsScanning(true);
    state->setIndexProgress(IndexProgress{3, 10});
    EXPECT_TRUE(std::holds_alternative<ProgressKind::Scanning>(ProgressKind::current(*state).value));
    state->setIsScanning(false);
    // indexing() and idleCull() give null for another kind, so these assertions also protect the
    // dereference that follows.
    ASSERT_NE(ProgressKind::current(*state).indexing(), nullptr);
    EXPECT_EQ(*ProgressKind::current(*state).indexing(), (IndexProgress{3, 10}));
    // A finished run is culling progress again, in the grid only.
    state->setIndexProgress(IndexProgress{10, 10});
    ASSERT_NE(ProgressKind::current(*state).idleCull(), nullptr);
    // The fields are total, triaged, selects and rejects: ten photos, of which the two rated ones
    // count both as triaged and as selects.
    EXPECT_EQ(*ProgressKind::current(*state).idleCull(), (TarvoProgress{10, 2, 2, 0}));
    state->setView(ViewMode::loupe);
    EXPECT_FALSE(ProgressKind::current(*state).isPresent());
}

// Narrowing the window collapses the controls in rank order; the trigger appears only once
// something is in the menu, and widening brings every control back.
TEST_F(Toolbar, NarrowingCollapsesByRankAndWideningRestores)
{
    auto state = tenPhotos();
    // Set before the bar is shown, so that the list taken at full width already includes the clear
    // button and can be compared again at the end.
    state->setFilter(Filter(1, false)); // the clear button exists
    auto bar = shown(*state, 2400);
    const QStringList everything = visibleIDs(*bar);
    EXPECT_FALSE(everything.contains("overflowTrigger"));
    EXPECT_TRUE(everything.contains("starsFilter"));
    EXPECT_FALSE(everything.contains("starsFilter.iconOnly"));
    EXPECT_TRUE(bar->planCache().renderPlan().overflowed.isEmpty());

    // Records the menu's contents each time they change. The first entry is the empty menu at
    // 2400, so menus[1] is the first real collapse.
    QList<QStringList> menus;
    // Steps of 10 give 141 widths. They need to be small: a coarse step could pass two collapse
    // points at once, and the menu holding the clear button alone would never be seen.
    for (int width = 2400; width >= 1000; width -= 10) {
        resizeTo(*bar, width);
        const Plan& plan = bar->planCache().renderPlan();
        // The published plan is the plan the bar is placed by.
        EXPECT_EQ(plan, bar->planCache().plan()) << width;
        const QStringList visible = visibleIDs(*bar);
        // Checked in both directions: no trigger for an empty menu, and no hidden control without
        // a trigger to reach it.
        EXPECT_EQ(visible.contains("overflowTrigger"), !plan.overflowed.isEmpty()) << width;
        for (const QString& id : plan.overflowed)
            EXPECT_FALSE(visible.contains(id)) << width << id.toStdString();
        // The rows are compared with the plan as ordered lists, so the menu has to follow the
        // overflow order and not just hold the same controls.
        QStringList rows;
        for (const ToolbarOverflowRow& row : bar->overflowMenuContent(bar->progressKind()))
            rows.append(row.id);
        EXPECT_EQ(rows, plan.overflowed) << width;
        if (menus.isEmpty() || menus.last() != rows)
            menus.append(rows);
    }
    // Each narrower step adds to the menu; the first to go is the clear button, then the count.
    ASSERT_GE(menus.size(), 3);
    EXPECT_EQ(menus[1], QStringList{"clearFilters"});
    EXPECT_EQ(menus[2], (QStringList{"clearFilters", "count"}));
    for (int i = 1; i < menus.size(); ++i)
        for (const QString& id : menus[i - 1])
            EXPECT_TRUE(menus[i].contains(id));
    // At the narrowest window the filters are glyphs, the back button and trigger stay.
    const QStringList narrow = visibleIDs(*bar);
    EXPECT_TRUE(narrow.contains("backButton"));
    EXPECT_TRUE(narrow.contains("overflowTrigger"));

    // The same width must give exactly the same controls, so the result may not depend on whether
    // the bar was narrowed or widened to reach it.
    resizeTo(*bar, 2400);
    EXPECT_EQ(visibleIDs(*bar), everything);
    EXPECT_TRUE(bar->planCache().renderPlan().overflowed.isEmpty());
}

TEST_F(Toolbar, ClearAppearsWithAFilterAndGoesWithIt)
{
    auto state = tenPhotos();
    auto bar = shown(*state, 1800);
    EXPECT_FALSE(visibleIDs(*bar).contains("clearFilters"));
    // The button is emitted at once but becomes visible only when the new plan is applied, hence
    // the settling after this and after the click.
    state->setFilter(Filter(0, false, {}, Pick::pick));
    settle(*bar);
    EXPECT_TRUE(visibleIDs(*bar).contains("clearFilters"));
    static_cast<QToolButton*>(bar->subview(ItemID::clearFilters))->click();
    settle(*bar);
    EXPECT_FALSE(state->hasActiveFilter());
    EXPECT_FALSE(visibleIDs(*bar).contains("clearFilters"));
}

// While indexing with the readout in the menu, the trigger shows a spinner and the percentage.
TEST_F(Toolbar, IndexingBadgeOnTheTriggerOnlyWhileTheReadoutIsInTheMenu)
{
    auto state = tenPhotos();
    // Set before the bar exists, so its first plan already has an indexing readout to place.
    state->setIndexProgress(IndexProgress{37, 100});
    auto bar = shown(*state, 1800);
    ASSERT_FALSE(bar->planCache().renderPlan().overflowed.contains("progress"));
    EXPECT_FALSE(bar->overflowTriggerWidget()->isShowingIndexingBadge());

    // Narrower than any window, so that the readout itself goes into the menu.
    resizeTo(*bar, 640);
    ASSERT_TRUE(bar->planCache().renderPlan().overflowed.contains("progress"));
    // The same trigger object is read again after later state changes, so it has to be updated in
    // place rather than replaced.
    ToolbarOverflowTrigger* trigger = bar->overflowTriggerWidget();
    EXPECT_TRUE(trigger->isShowingIndexingBadge());
    EXPECT_EQ(trigger->badgeText(), "37%");
    EXPECT_TRUE(trigger->spinner()->isVisible());
    // The row and the badge are built separately and must agree on the percentage. The result is
    // optional, so it is asserted before use.
    const auto row = bar->overflowRow("progress", bar->progressKind());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text, "Indexing 37%");
    EXPECT_EQ(row->form, ToolbarOverflowRow::Form::infoLine);

    // 29 of 100 is 29%, not 28%.
    state->setIndexProgress(IndexProgress{29, 100});
    settle(*bar);
    EXPECT_EQ(trigger->badgeText(), "29%");
    // Without an index run the readout turns back to culling progress, which has no badge even
    // while it sits in the menu.
    state->setIndexProgress(std::nullopt);
    settle(*bar);
    EXPECT_FALSE(trigger->isShowingIndexingBadge());
}

// Assistive technologies meet each control once, in the variant shown, with its label, and
// nothing that went to the overflow menu.
TEST_F(Toolbar, AccessibilityTreeListsEachShownControlOnce)
{
    auto state = tenPhotos();
    auto bar = shown(*state, 2400);
    // The order matters as well as the names, because the child positions 1 and 10 used below are
    // taken from this list.
    EXPECT_EQ(accessibleNames(*bar),
              (QStringList{"Folder", "View", "Stars", "Label", "Flag", "Blurry", "Sort: Filename",
                           "Stack bursts", "Scenes", "Auto-advance", "Culling progress", "10 photos",
                           "Export to Lightroom", "Settings"}));
    QAccessibleInterface* content = QAccessible::queryAccessibleInterface(bar->content());
    EXPECT_EQ(content->role(), QAccessible::ToolBar);
    EXPECT_EQ(content->text(QAccessible::Name), "Culling tools");
    // Position 10 is "Culling progress". It must be a single text without children, so that a
    // reader hears one value instead of its drawn parts.
    QAccessibleInterface* progress = content->child(10);
    EXPECT_EQ(progress->role(), QAccessible::StaticText);
    EXPECT_EQ(progress->childCount(), 0);
    // Two of the ten photos are triaged, so 10 - 2 = 8 are left; the help text below spells out
    // the same numbers and adds the rejects.
    EXPECT_EQ(progress->text(QAccessible::Value), "2 / 10 \u00B7 2 Selects \u00B7 8 left");
    EXPECT_EQ(progress->text(QAccessible::Help),
              "Culling progress: 2 of 10 frames triaged \u00B7 2 Selects \u00B7 0 Rejects \u00B7 8 left");
    EXPECT_EQ(content->indexOfChild(progress), 10);
    QAccessibleInterface* view = content->child(1);
    // The segments sit one level down, which is why the switch counts as one entry in the bar.
    ASSERT_EQ(view->childCount(), 2);
    EXPECT_EQ(view->child(0)->text(QAccessible::Name), "Grid");

    resizeTo(*bar, 1000);
    const QStringList narrow = accessibleNames(*bar);
    EXPECT_EQ(narrow.last(), "More controls");
    // A control exposed in its full and its icon-only form at once would appear here with a count
    // of two.
    for (const QString& name : narrow)
        EXPECT_EQ(narrow.count(name), 1) << name.toStdString();
    EXPECT_FALSE(narrow.contains("Stack bursts")); // in the menu
    EXPECT_TRUE(narrow.contains("Stars"));         // the icon-only form, named as the menu
    // The interface was obtained before the resize, so its child count has to be worked out afresh
    // on each query.
    EXPECT_EQ(content->childCount(), narrow.size());

    // Tab walks the shown controls only, each once, in bar order (the view switch's segments are
    // one stop, its chosen segment).
    bar->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(bar.get()));
    // Focus can land on a button inside a composite control, so the focused widget is traced up to
    // the emitted control that contains it. "?" marks focus that has left the bar.
    const auto subviewOf = [&](QWidget* focused) {
        for (QWidget* subview : bar->emittedSubviews())
            if (subview == focused || subview->isAncestorOf(focused))
                return subview->objectName();
        return QStringLiteral("?");
    };
    QWidget* back = bar->subview(ItemID::backButton);
    // Starts at the back button and tabs until focus returns to it. The limit of 40 presses ends
    // the walk if the focus chain never closes, and the comparison below then fails.
    back->setFocus(Qt::TabFocusReason);
    QStringList tabbed{subviewOf(back)};
    for (int press = 0; press < 40; ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        if (focused == back)
            break;
        tabbed.append(subviewOf(focused));
    }
    // The lookahead drops identifiers that begin with after, before, progress or count: these are
    // visible but are not tab stops. What remains must match the walk in order and number.
    EXPECT_EQ(tabbed, visibleIDs(*bar).filter(
                          QRegularExpression(QStringLiteral("^(?!after|before|progress|count)"))));
}

// The culling progress announces a new value once per change, and only while it is shown.
TEST_F(Toolbar, ProgressAnnouncesValueChangesWhileShown)
{
    auto state = tenPhotos();
    auto bar = shown(*state, 2400);
    // Both readouts exist the whole time, so each gets its own spy; a change announced by both
    // would be spoken twice.
    auto* full = static_cast<ToolbarProgressReadout*>(bar->subview(ItemID::progress, Variant::full));
    auto* compact = static_cast<ToolbarProgressReadout*>(bar->subview(ItemID::progress, Variant::compact));
    QSignalSpy fullAnnounced(full, &ToolbarProgressReadout::valueAnnounced);
    QSignalSpy compactAnnounced(compact, &ToolbarProgressReadout::valueAnnounced);

    // Photo 5 was unrated, so the triaged count goes from 2 to 3 and 7 are left. The signal is
    // expected without settling.
    state->mutateAssetForCulling(5, [](Asset& asset) { asset.rating = 1; });
    ASSERT_EQ(fullAnnounced.count(), 1); // the full readout is shown, the compact one is not
    EXPECT_EQ(fullAnnounced.first().first().toString(), "3 / 10 \u00B7 3 Selects \u00B7 7 left");
    EXPECT_EQ(compactAnnounced.count(), 0);
    state->setStackBursts(true); // a refresh without a new value
    EXPECT_EQ(fullAnnounced.count(), 1);

    resizeTo(*bar, 640); // the readout moves into the menu
    ASSERT_TRUE(bar->planCache().renderPlan().overflowed.contains("progress"));
    state->mutateAssetForCulling(6, [](Asset& asset) { asset.rating = 1; });
    // Still the single announcement from before. The value itself moves on to 4 of 10, as the next
    // line shows, but a readout that is in the menu stays silent.
    EXPECT_EQ(fullAnnounced.count() + compactAnnounced.count(), 1);
    EXPECT_EQ(full->accessibilitySemantics().value, "4 / 10 \u00B7 4 Selects \u00B7 6 left");
    EXPECT_FALSE(full->isAccessibilityElement());
}

// Each bar control does what it says.
TEST_F(Toolbar, ControlsActOnTheState)
{
    auto state = tenPhotos();
    auto bar = shown(*state, 2400);
    // click() also works on a button that is not visible, so the icon-only form can be tested at a
    // width where the full one is shown.
    const auto click = [&](ItemID id, Variant variant = Variant::full) {
        static_cast<QToolButton*>(bar->subview(id, variant))->click();
        settle(*bar);
    };

    auto* viewSwitch = static_cast<ToolbarViewSwitch*>(bar->subview(ItemID::viewSwitch));
    viewSwitch->segmentButton(ToolbarViewSwitch::Segment::loupe)->click();
    EXPECT_EQ(state->view(), ViewMode::loupe);
    viewSwitch->segmentButton(ToolbarViewSwitch::Segment::grid)->click();
    EXPECT_EQ(state->view(), ViewMode::grid);

    // Toggles flip their setting once per click, whatever the control shows.
    for (const auto& [id, value] : std::initializer_list<std::pair<ItemID, std::function<bool()>>>{
             {ItemID::stackBursts, [&] { return state->stackBursts(); }},
             {ItemID::scenes, [&] { return state->showScenes(); }},
             {ItemID::autoAdvance, [&] { return state->autoAdvance(); }}}) {
        // Reads the current value instead of assuming a default. The second click restores it, so
        // each toggle leaves the state as it found it.
        const bool before = value();
        click(id);
        EXPECT_EQ(value(), !before) << rawValue(id).toStdString();
        EXPECT_EQ(static_cast<ToolbarButton*>(bar->subview(id))->isOnFill(), !before);
        click(id);
        EXPECT_EQ(value(), before);
    }

    // Blurry: on from any bucket, off to all; tinted orange exactly while on, in both forms.
    state->setFilter(Filter(0, false, {}, std::nullopt, FilterBucket::picks));
    click(ItemID::blurryFilter, Variant::iconOnly);
    EXPECT_EQ(state->filter().bucket, FilterBucket::blurry);
    for (const Variant v : {Variant::full, Variant::iconOnly})
        EXPECT_EQ(static_cast<ToolbarButton*>(bar->subview(ItemID::blurryFilter, v))->symbolColor(),
                  StandardColor::orange());
    click(ItemID::blurryFilter);
    EXPECT_EQ(state->filter().bucket, FilterBucket::all);
    EXPECT_EQ(static_cast<ToolbarButton*>(bar->subview(ItemID::blurryFilter))->symbolColor(),
              StandardColor::white());

    // The stars menu turns yellow with a minimum or unrated-only, and carries the badge.
    auto* stars = static_cast<ToolbarButton*>(bar->subview(ItemID::starsFilter, Variant::iconOnly));
    // Both forms take their look from the filter: the icon-only one shows the minimum as a badge,
    // the full one puts it in its title.
    EXPECT_EQ(stars->symbolColor(), StandardColor::white());
    state->setFilter(Filter(3, false));
    EXPECT_EQ(stars->symbolColor(), StandardColor::yellow());
    EXPECT_EQ(stars->badge(), "3+");
    EXPECT_EQ(static_cast<ToolbarButton*>(bar->subview(ItemID::starsFilter))->title(), "3+ \u2605");

    click(ItemID::exportButton);
    EXPECT_TRUE(ExportController::shared().isOpen());
    click(ItemID::settingsButton);
    EXPECT_TRUE(SettingsController::shared().isOpen());

    // The minimum of three stars is still set, so only the two rated photos are counted.
    EXPECT_EQ(static_cast<QLabel*>(bar->subview(ItemID::count))->text(), "2 photos");
    // Comes last because it closes the folder that the steps above work on.
    click(ItemID::backButton);
    EXPECT_FALSE(state->folder().has_value());
}

// The bar's menus open with the rows of their filter, rebuilt from the state each time.
TEST_F(Toolbar, MenusOpenWithTheirRows)
{
    auto state = tenPhotos();
    auto bar = shown(*state, 2400);
    // Changed after the bar was built, so the check mark is right only if the rows are made anew
    // when the menu opens.
    state->setFilter(Filter(0, false, {}, Pick::reject));
    QMenu* flags = static_cast<ToolbarButton*>(bar->subview(ItemID::flagFilter))->pullDownMenu();
    ASSERT_NE(flags, nullptr);
    // Emitting the signal by hand fills the menu without opening a popup that would have to be
    // closed again.
    Q_EMIT flags->aboutToShow();
    QStringList texts;
    QStringList checked;
    for (QAction* action : flags->actions()) {
        // Separators are actions too and take up a position: 0 is "Any flag", 1 the separator, 2
        // "Picks" and 3 "Rejects", the one triggered below.
        texts.append(action->isSeparator() ? QStringLiteral("-") : action->text());
        if (action->isChecked())
            checked.append(action->text());
    }
    EXPECT_EQ(texts, (QStringList{"Any flag", "-", "Picks", "Rejects", "Unflagged"}));
    EXPECT_EQ(checked, QStringList{"Rejects"});
    flags->actions()[3]->trigger(); // Rejects again: back to any flag
    EXPECT_FALSE(state->filter().pick.has_value());
}

// A screen reader opens the filter and sort menus through their buttons' accessible action, finds
// the open menu as the button's child and its rows as the menu's items, and chooses one.
TEST_F(Toolbar, TheMenusOpenThroughTheirAccessibleActionAndTheirItemsAreInTheTree)
{
    auto state = tenPhotos();
    auto bar = shown(*state, 2400);
    const auto itemNames = [](QAccessibleInterface* menu) {
        QStringList names;
        for (int i = 0; i < menu->childCount(); ++i)
            names.append(menu->child(i)->text(QAccessible::Name));
        return names;
    };
    // Four controls in two forms make eight rounds. Each one begins and ends with the menu closed,
    // when the button must have no accessible child.
    for (const ItemID id :
         {ItemID::starsFilter, ItemID::labelFilter, ItemID::flagFilter, ItemID::sortControl}) {
        for (const Variant variant : {Variant::full, Variant::iconOnly}) {
            SCOPED_TRACE(rawValue(id).toStdString() + (variant == Variant::full ? "" : " icon only"));
            auto* button = static_cast<ToolbarButton*>(bar->subview(id, variant));
            QAccessibleInterface* element = QAccessible::queryAccessibleInterface(button);
            EXPECT_EQ(element->role(), QAccessible::ButtonMenu);
            EXPECT_TRUE(element->state().hasPopup);
            EXPECT_EQ(element->childCount(), 0);
            ASSERT_TRUE(element->actionInterface()->actionNames().contains(
                QAccessibleActionInterface::showMenuAction()));
            element->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
            QMenu* menu = button->pullDownMenu();
            // Opening may happen after doAction() has returned, so the test waits for it instead
            // of checking at once.
            ASSERT_TRUE(test::waitUntil([&] { return menu->isVisible(); }));
            ASSERT_EQ(element->childCount(), 1);
            QAccessibleInterface* open = element->child(0);
            EXPECT_EQ(open->object(), menu);
            EXPECT_EQ(open->role(), QAccessible::PopupMenu);
            EXPECT_EQ(element->indexOfChild(open), 0);
            // The separators are counted on both sides, so each action in the menu needs its own
            // accessible item.
            EXPECT_EQ(itemNames(open).size(), menu->actions().size());
            EXPECT_FALSE(itemNames(open).isEmpty());
            // Closed before the next round, because an open popup grabs the input; it also shows
            // that the child goes away with the menu.
            menu->hide();
            EXPECT_EQ(element->childCount(), 0);
        }
    }

    // The Stars menu's rows, and one chosen through its accessible action.
    auto* stars = static_cast<ToolbarButton*>(bar->subview(ItemID::starsFilter));
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(stars);
    // The press action must open the menu just as the show-menu action did in the loop.
    element->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(test::waitUntil([&] { return stars->pullDownMenu()->isVisible(); }));
    QAccessibleInterface* menu = element->child(0);
    ASSERT_TRUE(menu);
    const QStringList names = itemNames(menu);
    for (const char* row : {"Any rating", "Unrated", "4+ stars"})
        EXPECT_TRUE(names.contains(QString::fromUtf8(row)))
            << row << " in " << names.join(", ").toStdString();
    QAccessibleInterface* fourUp = menu->child(int(names.indexOf("4+ stars")));
    // The filter changes during the call, while the menu may close a little later, hence the wait.
    fourUp->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(state->filter().minStars, 4);
    EXPECT_TRUE(test::waitUntil([&] { return !stars->pullDownMenu()->isVisible(); }));
    // Named in words; the bar still shows the short title.
    EXPECT_EQ(element->text(QAccessible::Name), "Stars filter: 4 or more");
    EXPECT_EQ(stars->title(), "4+ \u2605");

    // A menu opened otherwise (by the mouse) is in the tree as well.
    stars->pullDownMenu()->popup(stars->mapToGlobal(QPoint(0, stars->height())));
    EXPECT_EQ(element->childCount(), 1);
    stars->pullDownMenu()->hide();

    // The overflow trigger of a narrow bar opens its menu the same way.
    resizeTo(*bar, 1000);
    QAccessibleInterface* trigger = QAccessible::queryAccessibleInterface(bar->overflowTriggerWidget());
    EXPECT_EQ(trigger->role(), QAccessible::ButtonMenu);
    trigger->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    ASSERT_TRUE(test::waitUntil([&] { return bar->overflowTriggerWidget()->overflowMenu()->isVisible(); }));
    ASSERT_EQ(trigger->childCount(), 1);
    EXPECT_FALSE(itemNames(trigger->child(0)).isEmpty());
    bar->overflowTriggerWidget()->overflowMenu()->hide();
}

TEST_F(Toolbar, OverflowRowsFollowTheOverflowOrderAndActLikeTheirControls)
{
    auto state = tenPhotos();
    // Switched on beforehand so that the row has a mark to show and its action has something to
    // switch off.
    state->setStackBursts(true);
    // No photo carries a flag, so the picks bucket is empty; it also gives the blurry row a
    // starting point other than blurry or all.
    state->setFilter(Filter(0, false, {}, std::nullopt, FilterBucket::picks));
    auto bar = shown(*state, 1000);
    // A snapshot from before the actions below run. It is used again at the end to fill a menu, so
    // its marks show the earlier state.
    const QList<ToolbarOverflowRow> rows = bar->overflowMenuContent(bar->progressKind());
    QStringList ids;
    for (const ToolbarOverflowRow& row : rows)
        ids.append(row.id);
    // The count sits at the bar's far end but heads the menu.
    ASSERT_GE(ids.size(), 4);
    EXPECT_EQ(ids.mid(0, 4), (QStringList{"clearFilters", "count", "stackBursts", "scenes"}));

    const auto row = [&](const char* id) {
        // Builds the row afresh on each call, so it reflects the actions already run. The optional
        // is dereferenced unchecked, so only identifiers that have a row may be passed.
        return *bar->overflowRow(QString::fromLatin1(id), bar->progressKind());
    };
    EXPECT_EQ(row("count").text, "0 photos"); // none of the ten is picked
    EXPECT_TRUE(row("stackBursts").isOn);
    row("stackBursts").action();
    EXPECT_FALSE(state->stackBursts());

    // The blurry row flips between blurry and all.
    row("blurryFilter").action();
    EXPECT_EQ(state->filter().bucket, FilterBucket::blurry);
    row("blurryFilter").action();
    EXPECT_EQ(state->filter().bucket, FilterBucket::all);

    const ToolbarOverflowRow view = row("viewSwitch");
    EXPECT_EQ(view.form, ToolbarOverflowRow::Form::submenu);
    EXPECT_EQ(view.text, "View: Grid");
    // Entry 0 is the grid, marked as the current view, and entry 1 is the loupe; the count is
    // asserted before either is read.
    ASSERT_EQ(view.submenu.size(), 2);
    EXPECT_TRUE(view.submenu[0].marked);
    view.submenu[1].action();
    EXPECT_EQ(state->view(), ViewMode::loupe);

    EXPECT_EQ(row("exportButton").text, "Export to Lightroom\u2026");
    row("exportButton").action();
    EXPECT_TRUE(ExportController::shared().isOpen());
    row("settingsButton").action();
    EXPECT_TRUE(SettingsController::shared().isOpen());
    EXPECT_EQ(row("sortControl").text, "Sort: Filename");
    // Neither the back button nor an unknown identifier has a row, and the empty result is how a
    // caller can tell.
    EXPECT_FALSE(bar->overflowRow("backButton", bar->progressKind()));
    EXPECT_FALSE(bar->overflowRow("nothing", bar->progressKind()));

    // The menu itself: info lines are greyed, toggles checkable, submenus nested.
    QMenu menu;
    TarvoToolbar::fillOverflowMenu(&menu, rows);
    // One action for each row and nothing in between, so the positions match the identifiers
    // above: 1 is the count and 2 is stackBursts.
    ASSERT_EQ(menu.actions().size(), rows.size());
    EXPECT_FALSE(menu.actions()[1]->isEnabled());
    EXPECT_TRUE(menu.actions()[2]->isCheckable());
    // The menu is never shown, so it has to be given its natural size before it is drawn to an
    // image.
    menu.adjustSize();
    test::grabWidget(menu, QStringLiteral("toolbar-overflow-menu"));
}

// No control overlaps another or leaves the bar, at the window widths a photographer uses.
TEST_F(Toolbar, NoOverlapsAtCommonWidths)
{
    auto state = tenPhotos();
    // Two labels and an index run add the clear button and the indexing readout, so the bar has
    // more to fit than in its plain state.
    state->setFilter(Filter(0, false, {LabelColor::red, LabelColor::blue}));
    state->setIndexProgress(IndexProgress{120, 1250});
    for (const int width : {1000, 1280, 1800}) {
        SCOPED_TRACE(width);
        // Each width gets a new bar, so this covers the first layout at that size and not one
        // reached by resizing.
        auto bar = shown(*state, width);
        QList<QRect> placed;
        // The controls must stay 14 pixels inside the left and right edges. The vertical margins
        // are taken off as well, but only the horizontal bounds are checked.
        const QRect inner = bar->content()->contentsRect().marginsRemoved(QMargins(14, 8, 14, 8));
        for (QWidget* widget : bar->emittedSubviews()) {
            if (!widget->isVisible())
                continue;
            const QRect box = widget->geometry();
            EXPECT_GE(box.left(), inner.left()) << widget->objectName().toStdString();
            EXPECT_LE(box.right(), inner.right()) << widget->objectName().toStdString();
            // A control may be wider than its size hint but never narrower: the bar has to
            // collapse controls instead of squeezing them.
            EXPECT_GE(box.width(), widget->sizeHint().width()) << widget->objectName().toStdString();
            // Comparing with the boxes placed earlier covers each pair once. Boxes that merely
            // touch are allowed: one spanning 0 to 9 does not intersect one starting at 10.
            for (const QRect& other : placed)
                EXPECT_FALSE(box.intersects(other)) << widget->objectName().toStdString();
            placed.append(box);
        }
        test::grabWidget(*bar, QStringLiteral("toolbar-%1").arg(width));
    }
}
