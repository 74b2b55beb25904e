/*
 * Checks the toolbar planner by feeding it known widths and comparing the plans it returns. A test
 * builds an Input, directly or through tarvoInput, passes it to plan with an available width, then
 * hands the plan and the same input to visibleWidth to learn how much room the result takes. As
 * the width drops, items shrink or move to the overflow list rank by rank, until the bar fits or
 * no rank is left. Small hand-built inputs isolate single rules, while the sample widths exercise
 * the whole bar. Raw name conversion and the fixed width deduction are tested apart from planning.
 */
#include "Views/ToolbarLayoutPlan.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tarvo;
using namespace tarvo::ToolbarLayoutPlan;

namespace {

// Widths of roughly the bar's real proportions; every control distinct so sums are telling.
MeasuredWidths sampleWidths()
{
    // All widths are whole numbers, so their sums are exact in double and a loop stepping by 1
    // lands exactly on the totals.
    MeasuredWidths w;
    w.backButton = 70;
    w.viewSwitch = 90;
    w.starsFilterFull = 80;
    w.starsFilterIconOnly = 30;
    w.labelFilterFull = 75;
    w.labelFilterIconOnly = 28;
    w.flagFilterFull = 70;
    w.flagFilterIconOnly = 26;
    w.blurryFilterFull = 72;
    w.blurryFilterIconOnly = 24;
    w.clearFilters = 55;
    w.sortControlFull = 120;
    w.sortControlIconOnly = 32;
    w.stackBursts = 110;
    w.scenes = 80;
    w.autoAdvance = 105;
    w.progressFull = 220;
    w.progressCompact = 70;
    w.count = 75;
    w.exportButton = 28;
    w.settingsButton = 27;
    w.overflowTrigger = 33;
    // The three dividers differ, so wrongly dropping one of them changes a total by 1, 2 or 3 and
    // the size of the error tells which.
    w.dividerAfterBackButton = 1;
    w.dividerAfterViewSwitch = 2;
    w.dividerBeforeSort = 3;
    return w;
}

// An item built from id and widths alone has no shrink or overflow rank, so it keeps its place and
// its variant at any width. The braces fill Item by position, so the order here must follow the
// order of its fields.
Item item(QString id, std::map<Variant, double> widths, std::optional<int> shrink = {},
          std::optional<int> overflow = {}, std::optional<QString> group = {},
          Region region = Region::leading)
{
    return Item{std::move(id), region,   std::move(group),         false,
                shrink,        overflow, OverflowKind::controlRow, std::move(widths)};
}

// The order must match the ItemID enumerators, because the raw value test casts an index in this
// list straight to ItemID.
const QStringList allItemIDs{"backButton",   "viewSwitch",   "starsFilter", "labelFilter",  "flagFilter",
                             "blurryFilter", "clearFilters", "sortControl", "stackBursts",  "scenes",
                             "autoAdvance",  "progress",     "count",       "exportButton", "settingsButton"};

} // namespace

TEST(ToolbarLayoutPlan, RawValuesAreTheCaseNamesBothWays)
{
    for (int i = 0; i < allItemIDs.size(); ++i) {
        EXPECT_EQ(rawValue(static_cast<ItemID>(i)), allItemIDs[i]);
        EXPECT_EQ(itemIDFromRaw(allItemIDs[i]), static_cast<ItemID>(i));
    }
    // Lookup is case sensitive, and an unknown name gives nullopt rather than a default item.
    EXPECT_EQ(itemIDFromRaw("BackButton"), std::nullopt);
    EXPECT_EQ(rawValue(DividerID::beforeSort), "beforeSort");
    EXPECT_EQ(dividerIDFromRaw("afterViewSwitch"), DividerID::afterViewSwitch);
    // A valid item name is still not a divider name; the two sets are looked up separately.
    EXPECT_EQ(dividerIDFromRaw("backButton"), std::nullopt);
}

TEST(ToolbarLayoutPlan, EverythingFitsInFullWidth)
{
    const Input input = tarvoInput(sampleWidths(), {true, true});
    // With practically unlimited room no rank applies, so this measures the bar with every control
    // at full width, 1495 for the sample widths.
    const double natural = visibleWidth(plan(input, std::numeric_limits<double>::max()), input);
    // A total exactly equal to the width fits.
    const Plan p = plan(input, natural);
    EXPECT_EQ(p.variant.size(), 15);
    for (const Variant v : p.variant)
        EXPECT_EQ(v, Variant::full);
    EXPECT_TRUE(p.overflowed.isEmpty());
    EXPECT_FALSE(p.overflowTriggerVisible);
    EXPECT_FALSE(p.emergencyModeActive);
    // Comparing the whole hash also catches a missing or an extra divider.
    EXPECT_EQ(
        p.dividerVisible,
        (QHash<QString, bool>{{"afterBackButton", true}, {"afterViewSwitch", true}, {"beforeSort", true}}));
    // The kind is recorded for visible items too, not just for overflowed ones.
    EXPECT_EQ(p.overflowKindByID.size(), 15);

    // The natural width: every control, the filters 10 apart, everything else 14 apart.
    const MeasuredWidths w = sampleWidths();
    const double leading = w.backButton + w.dividerAfterBackButton + w.viewSwitch + w.dividerAfterViewSwitch +
                           w.starsFilterFull + w.labelFilterFull + w.flagFilterFull + w.blurryFilterFull +
                           w.clearFilters + w.dividerBeforeSort + w.sortControlFull + w.stackBursts +
                           w.scenes + w.autoAdvance + 3 * 10 + 10 * 14;
    const double trailing = w.progressFull + w.count + w.exportButton + w.settingsButton + 3 * 14;
    EXPECT_DOUBLE_EQ(natural, leading + trailing);

    // One point less and the first rank applies.
    const Plan narrower = plan(input, natural - 1);
    // At 1494 the first rank shrinks the four filters and the sort control together, saving 50 +
    // 47 + 44 + 48 + 88 = 277, far more than the one point needed. Progress has a later rank and
    // stays full.
    EXPECT_EQ(narrower.variant.value("starsFilter"), Variant::iconOnly);
    EXPECT_EQ(narrower.variant.value("sortControl"), Variant::iconOnly);
    EXPECT_EQ(narrower.variant.value("progress"), Variant::full);
}

TEST(ToolbarLayoutPlan, ShrinksThenOverflowsAndNeverChecksTheLastStep)
{
    Input input;
    // A has no ranks and can't give way. B shrinks at rank 1 and overflows at rank 2.
    input.leading = {item("A", {{Variant::full, 100}}),
                     item("B", {{Variant::full, 50}, {Variant::iconOnly, 20}}, 1, 2)};
    input.overflowOrder = {"B"};
    input.defaultSpacing = 10;
    input.overflowTriggerWidth = 30;

    // Full widths need 100 + 10 + 50 = 160. Shrinking B brings that to 130, which fits, so rank 2
    // is not reached.
    const Plan at150 = plan(input, 150);
    EXPECT_EQ(at150.variant, (QHash<QString, Variant>{{"A", Variant::full}, {"B", Variant::iconOnly}}));
    EXPECT_FALSE(at150.overflowTriggerVisible);

    const Plan at120 = plan(input, 120);
    // An overflowed item has no entry in variant at all, which is why B is missing here.
    EXPECT_EQ(at120.variant, (QHash<QString, Variant>{{"A", Variant::full}}));
    EXPECT_EQ(at120.overflowed, QStringList{"B"});
    EXPECT_TRUE(at120.overflowTriggerVisible);
    // B both shrank and overflowed: it counts as overflowed only, and keeps its kind.
    EXPECT_EQ(at120.overflowKindByID.value("B"), OverflowKind::controlRow);
    // 100 + 30 does not fit 120 either; nothing checks it.
    EXPECT_DOUBLE_EQ(visibleWidth(at120, input), 130);

    // Not listed in the overflow order: still overflowed, trigger shown, no menu entry.
    input.overflowOrder.clear();
    const Plan unlisted = plan(input, 120);
    EXPECT_TRUE(unlisted.overflowTriggerVisible);
    EXPECT_TRUE(unlisted.overflowed.isEmpty());
}

TEST(ToolbarLayoutPlan, SpacingGroupsDividersAndTrigger)
{
    Input input;
    // Group spacing applies only between direct neighbours of the same group that has an entry in
    // groupSpacing; every other gap falls back to the default of 5.
    input.leading = {item("a", {{Variant::full, 10}}, {}, {}, QString("g")),
                     item("b", {{Variant::full, 10}}, {}, {}, QString("g")), // same group: 3
                     item("c", {{Variant::full, 10}}, {}, {}, QString("h")), // no entry for h: 5
                     item("d", {{Variant::full, 10}}, {}, {}, QString("h")), // 5
                     DividerGroup{"div", {"x"}, 1},                          // 5, breaks the group
                     item("e", {{Variant::full, 10}}, {}, {}, QString("h")), // 5
                     DividerGroup{"never", {}, 100},                         // empty guard: nothing
                     item("f", {{Variant::full, 10}}, {}, {})};              // 5
    input.trailing = {item("t", {{Variant::full, 40}}, {}, 1, {}, Region::trailing)};
    input.groupSpacing = {{"g", 3}};
    input.defaultSpacing = 5;
    input.overflowTriggerWidth = 20;
    input.overflowOrder = {"t"};

    const Plan wide = plan(input, 1000);
    EXPECT_FALSE(wide.dividerVisible.value("never"));
    // "x" guards "div" without being in the input: it counts as not overflowed.
    EXPECT_TRUE(wide.dividerVisible.value("div"));
    // Six items of 10, the divider of 1, one gap of 3 and five of 5 make 89 on the leading side,
    // plus 40 for t, so 129. The hidden divider adds neither its width of 100 nor a gap.
    EXPECT_DOUBLE_EQ(visibleWidth(wide, input), (60 + 1 + 3 + 5 * 5) + 40);

    // With every trailing item overflowed the trailing side is the trigger alone, no spacing.
    const Plan narrow = plan(input, 100);
    // 129 exceeds 100, so t overflows at its only rank. The result is 89 + 20 = 109, still too
    // wide, but no rank remains.
    EXPECT_EQ(narrow.overflowed, QStringList{"t"});
    EXPECT_DOUBLE_EQ(visibleWidth(narrow, input), (60 + 1 + 3 + 5 * 5) + 20);
}

TEST(ToolbarLayoutPlan, ShrunkItemWithoutANarrowWidthKeepsFull)
{
    Input input;
    // The item a has a shrink rank but only a full width, so applying the rank changes nothing.
    // Neither item can overflow, so the plan stays at 100 + 10 + 50 = 160 although only 10 is
    // available.
    input.leading = {item("a", {{Variant::full, 100}}, 1), item("b", {{Variant::full, 50}})};
    input.defaultSpacing = 10;
    const Plan p = plan(input, 10);
    EXPECT_EQ(p.variant.value("a"), Variant::full);
    EXPECT_DOUBLE_EQ(visibleWidth(p, input), 160);
}

TEST(ToolbarLayoutPlan, NothingAvailableLeavesTheBackButtonAndTheTrigger)
{
    const Input input = tarvoInput(sampleWidths(), {true, true});
    const Plan p = plan(input, 0);
    EXPECT_EQ(p.variant, (QHash<QString, Variant>{{"backButton", Variant::full}}));
    // The list follows the input's overflow order, not the position in the bar: count sits on the
    // trailing side yet comes before the leading stackBursts.
    EXPECT_EQ(p.overflowed,
              (QStringList{"clearFilters", "count", "stackBursts", "scenes", "autoAdvance", "sortControl",
                           "progress", "starsFilter", "labelFilter", "flagFilter", "blurryFilter",
                           "viewSwitch", "exportButton", "settingsButton"}));
    EXPECT_TRUE(p.overflowTriggerVisible);
    // Dividers go once the items they guard have overflowed, even though the back button itself is
    // still visible.
    for (const bool visible : p.dividerVisible)
        EXPECT_FALSE(visible);
    const MeasuredWidths w = sampleWidths();
    // 70 + 33 = 103 is the floor for this input: a width of 0 can't push the bar below it.
    EXPECT_DOUBLE_EQ(visibleWidth(p, input), w.backButton + w.overflowTrigger);
}

TEST(ToolbarLayoutPlan, AbsentOptionalItemsTakeNoPart)
{
    const Input input = tarvoInput(sampleWidths(), {false, false});
    // The three widths cover no, partial and full collapse. Without the two optional items the bar
    // needs 1192, and 915 after the first rank, so 900 already forces something to overflow.
    for (const double width : {5000.0, 900.0, 0.0}) {
        const Plan p = plan(input, width);
        // Every item in the input gets a kind, so a missing entry shows that the item never
        // entered the plan, rather than being merely hidden.
        EXPECT_FALSE(p.overflowKindByID.contains("clearFilters"));
        EXPECT_FALSE(p.overflowKindByID.contains("progress"));
        EXPECT_FALSE(p.variant.contains("progress"));
        EXPECT_FALSE(p.overflowed.contains("clearFilters"));
    }
}

// Narrowing the bar one point at a time passes through exactly the steps of the rank table, in
// order, and visibleWidth always matches the width the planner found to fit.
TEST(ToolbarLayoutPlan, CollapseSequenceFollowsTheRanks)
{
    // Items in none of the three lists are expected at full width.
    struct Step {
        QStringList iconOnly;
        QStringList compact;
        QStringList overflowed; // in menu order
    };
    const QStringList filters{"starsFilter", "labelFilter", "flagFilter", "blurryFilter"};
    // The sort control shrinks with the filters but overflows before them, so later rows go back
    // to the plain filters list.
    const QStringList shrunk1 = filters + QStringList{"sortControl"};
    const QList<Step> expected{
        {{}, {}, {}},
        {shrunk1, {}, {}},                                                                               // 1
        {shrunk1, {}, {"clearFilters"}},                                                                 // 2
        {shrunk1, {}, {"clearFilters", "count"}},                                                        // 3
        {shrunk1, {}, {"clearFilters", "count", "stackBursts", "scenes"}},                               // 4
        {shrunk1, {}, {"clearFilters", "count", "stackBursts", "scenes", "autoAdvance"}},                // 5
        {filters, {}, {"clearFilters", "count", "stackBursts", "scenes", "autoAdvance", "sortControl"}}, // 6
        {filters,
         {"progress"},
         {"clearFilters", "count", "stackBursts", "scenes", "autoAdvance", "sortControl"}}, // 7
        {filters,
         {},
         {"clearFilters", "count", "stackBursts", "scenes", "autoAdvance", "sortControl", "progress"}},
        {{},
         {},
         {"clearFilters", "count", "stackBursts", "scenes", "autoAdvance", "sortControl", "progress",
          "starsFilter", "labelFilter", "flagFilter", "blurryFilter"}}, // 9
        {{},
         {},
         {"clearFilters", "count", "stackBursts", "scenes", "autoAdvance", "sortControl", "progress",
          "starsFilter", "labelFilter", "flagFilter", "blurryFilter", "viewSwitch", "exportButton",
          "settingsButton"}}, // 11
    };

    const Input input = tarvoInput(sampleWidths(), {true, true});
    const double natural = visibleWidth(plan(input, 1e9), input);
    QList<Plan> seen;
    // Every whole width from 1495 down to 0 is planned. A step shows up only if at least one of
    // these widths selects it.
    for (double width = natural; width >= 0; width -= 1) {
        const Plan p = plan(input, width);
        // Only changes are recorded. A plan that came back after a different one would be appended
        // again and break the size check below.
        if (seen.isEmpty() || !(seen.last() == p))
            seen.append(p);
        // The settings button overflows only in the last step, which is accepted without a fit
        // check and may be wider than the space given: 103 at width 0.
        if (!p.overflowed.contains("settingsButton")) {
            EXPECT_LE(visibleWidth(p, input), width) << width;
        }
    }
    // This must be an ASSERT, since the loop below indexes seen by the size of expected.
    ASSERT_EQ(seen.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        // The trace prints the row index, which is not always the rank: the last row has index 10
        // but is marked 11.
        SCOPED_TRACE(i);
        const Plan& p = seen[i];
        EXPECT_EQ(p.overflowed, expected[i].overflowed);
        for (const auto& [id, variant] : p.variant.asKeyValueRange()) {
            const Variant want = expected[i].iconOnly.contains(id)  ? Variant::iconOnly
                                 : expected[i].compact.contains(id) ? Variant::compact
                                                                    : Variant::full;
            EXPECT_EQ(variant, want) << id.toStdString();
        }
        // The loop above visits only items that have a variant, so this count catches an item that
        // dropped out of both variant and overflowed.
        EXPECT_EQ(p.variant.size() + p.overflowed.size(), 15);
        EXPECT_EQ(p.dividerVisible.value("beforeSort"), !p.overflowed.contains("sortControl"));
        // The stars filter can stand for all four filters here because they overflow in the same
        // step.
        EXPECT_EQ(p.dividerVisible.value("afterViewSwitch"), !p.overflowed.contains("starsFilter"));
        EXPECT_EQ(p.dividerVisible.value("afterBackButton"), !p.overflowed.contains("viewSwitch"));
        EXPECT_EQ(p.overflowTriggerVisible, !p.overflowed.isEmpty());
    }
}

TEST(ToolbarLayoutPlan, WidthContract)
{
    // A fixed 172 is taken off the given width: 1000 - 172 = 828.
    EXPECT_DOUBLE_EQ(WidthContract::availableWidth(1000), 828);
    EXPECT_DOUBLE_EQ(WidthContract::availableWidth(1000), WidthContract::minimumAvailableWidth);
    EXPECT_DOUBLE_EQ(WidthContract::availableWidth(172), 0);
    // 100 - 172 would be negative, so the result is clamped to 0.
    EXPECT_DOUBLE_EQ(WidthContract::availableWidth(100), 0);
}
