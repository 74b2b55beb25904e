#include "Views/ToolbarOverflowLayout.h"
#include "Views/ToolbarPlanCache.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <limits>

using namespace tarvo;
using namespace tarvo::ToolbarLayoutPlan;
using Subview = ToolbarOverflowLayout::Subview;
using Role = ToolbarSubviewRole;

namespace {

constexpr double H = 24;
constexpr auto full = Variant::full;
constexpr auto iconOnly = Variant::iconOnly;
constexpr auto compact = Variant::compact;
constexpr auto L = Region::leading;
constexpr auto T = Region::trailing;

Subview sv(Role role, double width, double height = H)
{
    return {std::move(role), QSizeF(width, height)};
}

// The bar's subviews in the order it emits them, with an active filter and a progress readout.
QList<Subview> fullBar()
{
    const QString f = filtersGroupID;
    const QString s = sortTogglesGroupID;
    return {
        sv(Role::item(ItemID::backButton, full, {}, L), 70),
        sv(Role::divider(DividerID::afterBackButton), 1, 18),
        sv(Role::item(ItemID::viewSwitch, full, {}, L), 90),
        sv(Role::divider(DividerID::afterViewSwitch), 1, 18),
        sv(Role::item(ItemID::starsFilter, full, f, L), 80),
        sv(Role::item(ItemID::starsFilter, iconOnly, f, L), 30),
        sv(Role::item(ItemID::labelFilter, full, f, L), 75),
        sv(Role::item(ItemID::labelFilter, iconOnly, f, L), 28),
        sv(Role::item(ItemID::flagFilter, full, f, L), 70),
        sv(Role::item(ItemID::flagFilter, iconOnly, f, L), 26),
        sv(Role::item(ItemID::blurryFilter, full, f, L), 72),
        sv(Role::item(ItemID::blurryFilter, iconOnly, f, L), 24),
        sv(Role::item(ItemID::clearFilters, full, {}, L), 55),
        sv(Role::divider(DividerID::beforeSort), 1, 18),
        sv(Role::item(ItemID::sortControl, full, s, L), 120),
        sv(Role::item(ItemID::sortControl, iconOnly, s, L), 32),
        sv(Role::item(ItemID::stackBursts, full, s, L), 110),
        sv(Role::item(ItemID::scenes, full, s, L), 80),
        sv(Role::item(ItemID::autoAdvance, full, s, L), 105),
        sv(Role::item(ItemID::progress, full, {}, T), 220, 20),
        sv(Role::item(ItemID::progress, compact, {}, T), 70, 20),
        sv(Role::item(ItemID::count, full, {}, T), 75, 14),
        sv(Role::item(ItemID::exportButton, full, {}, T), 28),
        sv(Role::item(ItemID::settingsButton, full, {}, T), 27),
        sv(Role::overflowTrigger(), 33, 26),
    };
}

int indexOf(const QList<Subview>& subviews, ItemID id, Variant variant)
{
    for (int i = 0; i < subviews.size(); ++i)
        if (subviews[i].role == Role::item(id, variant, subviews[i].role.groupID, subviews[i].role.region))
            return i;
    return -1;
}

const QRectF bounds(10, 5, 900, 36);

bool offScreen(const ToolbarOverflowLayout::Placement& p)
{
    return !p.visible && p.topLeft == QPointF(bounds.left() - 100000, bounds.top()) && p.size == QSizeF(0, 0);
}

} // namespace

TEST(ToolbarOverflowLayout, SizeWithAndWithoutAWidth)
{
    const QList<Subview> bar = fullBar();
    const auto widest = ToolbarOverflowLayout::computePass(bar, std::numeric_limits<double>::max());
    const double natural = visibleWidth(widest.plan, widest.input);
    for (const std::optional<double> proposal :
         {std::optional<double>{}, std::optional<double>{std::numeric_limits<double>::infinity()},
          std::optional<double>{std::numeric_limits<double>::quiet_NaN()}}) {
        const QSizeF size = ToolbarOverflowLayout::sizeThatFits(bar, proposal);
        EXPECT_DOUBLE_EQ(size.width(), natural);
        EXPECT_DOUBLE_EQ(size.height(), 24); // the taller trigger is hidden
    }
    const QSizeF at900 = ToolbarOverflowLayout::sizeThatFits(bar, 900.0);
    EXPECT_DOUBLE_EQ(at900.width(), 900);
    EXPECT_DOUBLE_EQ(at900.height(), 26);

    // No subviews at all: nothing to space either.
    EXPECT_EQ(ToolbarOverflowLayout::sizeThatFits({}, std::nullopt), QSizeF(0, 0));
    EXPECT_TRUE(
        ToolbarOverflowLayout::placements(ToolbarOverflowLayout::computePass({}, 500), bounds).isEmpty());
}

TEST(ToolbarOverflowLayout, PresenceComesFromTheSubviews)
{
    QList<Subview> bar = fullBar();
    auto pass = ToolbarOverflowLayout::computePass(bar, 5000);
    EXPECT_TRUE(pass.plan.variant.contains("clearFilters"));
    EXPECT_TRUE(pass.plan.variant.contains("progress"));

    bar.removeAt(indexOf(bar, ItemID::progress, compact));
    bar.removeAt(indexOf(bar, ItemID::progress, full));
    bar.removeAt(indexOf(bar, ItemID::clearFilters, full));
    bar.removeAt(indexOf(bar, ItemID::count, full));
    bar.removeAt(1); // the divider after the back button
    pass = ToolbarOverflowLayout::computePass(bar, 5000);
    EXPECT_FALSE(pass.plan.overflowKindByID.contains("clearFilters"));
    EXPECT_FALSE(pass.plan.overflowKindByID.contains("progress"));
    // A control or divider without a subview is spaced by nobody.
    EXPECT_FALSE(pass.plan.overflowKindByID.contains("count"));
    EXPECT_FALSE(pass.plan.dividerVisible.contains("afterBackButton"));
    const auto placed = ToolbarOverflowLayout::placements(pass, bounds);
    EXPECT_EQ(placed[1].topLeft.x(), bounds.left() + 70 + 14); // the view switch right after back
    EXPECT_DOUBLE_EQ(visibleWidth(pass.plan, pass.input),
                     ToolbarOverflowLayout::sizeThatFits(bar, std::nullopt).width());
}

TEST(ToolbarOverflowLayout, PlacesOnlyThePlannedVariantsAtTheCursor)
{
    const QList<Subview> bar = fullBar();
    const auto pass = ToolbarOverflowLayout::computePass(bar, bounds.width());
    ASSERT_EQ(pass.plan.variant.value("starsFilter"), iconOnly);
    ASSERT_EQ(pass.plan.variant.value("progress"), full);
    ASSERT_TRUE(pass.plan.overflowed.contains("count"));
    const auto placed = ToolbarOverflowLayout::placements(pass, bounds);
    ASSERT_EQ(placed.size(), bar.size());

    // Leading: back at the left edge, then the divider 14 on, the view switch 14 after it.
    const auto at = [&](ItemID id, Variant v) { return placed[indexOf(bar, id, v)]; };
    EXPECT_TRUE(at(ItemID::backButton, full).visible);
    EXPECT_EQ(at(ItemID::backButton, full).topLeft, QPointF(10, bounds.center().y() - 12));
    EXPECT_EQ(at(ItemID::backButton, full).size, QSizeF(70, 24));
    EXPECT_EQ(placed[1].topLeft.x(), 10 + 70 + 14);
    EXPECT_EQ(placed[1].topLeft.y(), bounds.center().y() - 9);
    EXPECT_EQ(at(ItemID::viewSwitch, full).topLeft.x(), 10 + 70 + 14 + 1 + 14);

    // Filters: icon-only variants 10 apart (their group), the full forms off-screen.
    const double starsX = at(ItemID::starsFilter, iconOnly).topLeft.x();
    EXPECT_EQ(starsX, 10 + 70 + 14 + 1 + 14 + 90 + 14 + 1 + 14);
    EXPECT_EQ(at(ItemID::labelFilter, iconOnly).topLeft.x(), starsX + 30 + 10);
    EXPECT_EQ(at(ItemID::flagFilter, iconOnly).topLeft.x(), starsX + 30 + 10 + 28 + 10);
    for (const ItemID id :
         {ItemID::starsFilter, ItemID::labelFilter, ItemID::flagFilter, ItemID::blurryFilter})
        EXPECT_TRUE(offScreen(at(id, full)));

    // The photo count overflowed: off-screen, and the export button follows the progress readout
    // with one default spacing, as if the count were not there.
    EXPECT_TRUE(offScreen(at(ItemID::count, full)));
    EXPECT_TRUE(offScreen(at(ItemID::progress, compact)));
    const auto progress = at(ItemID::progress, full);
    EXPECT_EQ(at(ItemID::exportButton, full).topLeft.x(), progress.topLeft.x() + 220 + 14);
    // Trailing: the trigger sits against the right edge, 14 after the settings button.
    const auto trigger = placed.last();
    EXPECT_TRUE(trigger.visible);
    EXPECT_EQ(trigger.topLeft.x() + 33, bounds.right());
    EXPECT_EQ(at(ItemID::settingsButton, full).topLeft.x() + 27 + 14, trigger.topLeft.x());
}

TEST(ToolbarOverflowLayout, TriggerAloneOnTheTrailingSide)
{
    const QList<Subview> bar = fullBar();
    const auto pass = ToolbarOverflowLayout::computePass(bar, 0);
    const auto placed = ToolbarOverflowLayout::placements(pass, bounds);
    EXPECT_TRUE(placed.first().visible);
    EXPECT_EQ(placed.last().topLeft.x(), bounds.right() - 33);
    for (int i = 1; i + 1 < placed.size(); ++i)
        EXPECT_TRUE(offScreen(placed[i])) << i;
    EXPECT_DOUBLE_EQ(ToolbarOverflowLayout::plannedHeight(pass), 26);
}

TEST(ToolbarOverflowLayout, StrayAndRepeatedSubviews)
{
    QList<Subview> bar = fullBar();
    bar.prepend(sv(Role::overflowTrigger(), 40, 40)); // replaced by the later trigger
    bar.insert(3, sv(Role{}, 50, 50));                // no role
    Role strange = Role::divider(DividerID::beforeSort);
    strange.id = "somewhere";
    bar.insert(5, sv(strange, 3, 18)); // a divider the regions do not know
    const auto placed = ToolbarOverflowLayout::placements(ToolbarOverflowLayout::computePass(bar, 0), bounds);
    EXPECT_TRUE(offScreen(placed[0]));
    EXPECT_TRUE(placed.last().visible);
    EXPECT_EQ(placed[3].topLeft, bounds.topLeft());
    EXPECT_EQ(placed[3].size, QSizeF(0, 0));
    EXPECT_FALSE(placed[3].visible);
    EXPECT_TRUE(offScreen(placed[5]));
}

// A planned variant that no subview renders takes neither width nor spacing, both when the
// trailing side is measured and when it is placed, so the trailing controls end at the edge.
TEST(ToolbarOverflowLayout, MissingVariantTakesNoSpacing)
{
    QList<Subview> bar = fullBar();
    bar.removeAt(indexOf(bar, ItemID::progress, full)); // only the compact readout exists
    const auto pass = ToolbarOverflowLayout::computePass(bar, 5000);
    ASSERT_EQ(pass.plan.variant.value("progress"), full);
    const auto placed = ToolbarOverflowLayout::placements(pass, bounds);
    const auto settings = placed[indexOf(bar, ItemID::settingsButton, full)];
    EXPECT_EQ(settings.topLeft.x() + 27, bounds.right());
    const auto count = placed[indexOf(bar, ItemID::count, full)];
    EXPECT_EQ(count.topLeft.x(), bounds.right() - (75 + 14 + 28 + 14 + 27));
}

class ToolbarPlanCacheTest : public ::testing::Test {
protected:
    static ToolbarLayoutPlan::Plan planAt(double width)
    {
        return ToolbarOverflowLayout::computePass(fullBar(), width).plan;
    }
};

// Placements at several widths in one turn publish once, after the turn, the last one's plan.
TEST_F(ToolbarPlanCacheTest, PublishesTheLastPlacementOncePerTurn)
{
    ToolbarPlanCache cache;
    QSignalSpy published(&cache, &ToolbarPlanCache::planGenerationChanged);
    EXPECT_EQ(cache.accessibilityPlan(), Plan::empty());

    cache.update(planAt(900));
    cache.update(planAt(1400));
    cache.update(planAt(1100));
    EXPECT_TRUE(cache.publicationPending());
    EXPECT_EQ(cache.planGeneration(), 0u);
    EXPECT_EQ(cache.renderPlan(), Plan::empty());
    EXPECT_EQ(cache.accessibilityPlan(), planAt(1100));
    EXPECT_EQ(cache.plan(), planAt(1100));

    QCoreApplication::processEvents();
    EXPECT_FALSE(cache.publicationPending());
    EXPECT_EQ(published.count(), 1);
    EXPECT_EQ(cache.planGeneration(), 1u);
    EXPECT_EQ(cache.renderPlan(), planAt(1100));
    EXPECT_EQ(cache.accessibilityPlan(), planAt(1100));

    // A later turn with the same plan publishes nothing.
    cache.update(planAt(1100));
    QCoreApplication::processEvents();
    EXPECT_EQ(published.count(), 1);
    EXPECT_EQ(cache.planGeneration(), 1u);

    // Narrowing: the menu's plan follows at once on the next turn.
    cache.update(planAt(600));
    QCoreApplication::processEvents();
    EXPECT_EQ(cache.planGeneration(), 2u);
    EXPECT_EQ(cache.renderPlan().overflowed, planAt(600).overflowed);
}

TEST_F(ToolbarPlanCacheTest, NothingPublishedYetFollowsTheLatestPlacement)
{
    ToolbarPlanCache cache;
    cache.update(Plan::empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(cache.planGeneration(), 0u);
    // Not pending, nothing published: the cache's own plan counts.
    cache.update(planAt(700));
    QCoreApplication::processEvents();
    EXPECT_EQ(cache.accessibilityPlan(), planAt(700));
}

TEST_F(ToolbarPlanCacheTest, AFlushAfterTheCacheIsGoneDoesNothing)
{
    auto* cache = new ToolbarPlanCache;
    cache->update(planAt(700));
    delete cache;
    QCoreApplication::processEvents(); // must not touch the deleted cache (ASan would say so)
    SUCCEED();
}
