#include "State/DisplayItem.h"

#include "OrderTestSupport.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using namespace DisplayProjection;

QList<Asset> order(const QStringList& ids)
{
    QList<Asset> assets;
    for (const QString& id : ids)
        assets.append(test::photo(id));
    return assets;
}

BurstGroup burst(const QString& id, const QStringList& members, std::optional<QString> keeper)
{
    return BurstGroup{id, members, std::move(keeper)};
}

QStringList describe(const QList<DisplayItem>& tiles)
{
    QStringList out;
    for (const DisplayItem& tile : tiles) {
        if (tile.stackGroupID)
            out.append(QStringLiteral("%1[%2x%3]").arg(tile.id(), tile.asset.id).arg(*tile.count));
        else if (tile.expandedGroupID)
            out.append(
                QStringLiteral("%1<%2/%3>").arg(tile.id(), *tile.expandedGroupID).arg(*tile.expandedCount));
        else
            out.append(tile.id());
    }
    return out;
}

TEST(DisplayProjection, StacksFollowTheKeeperElseTheFirstVisibleFrame)
{
    const QList<BurstGroup> groups{burst("g1", {"b", "c", "d"}, "c"), burst("g2", {"f", "g"}, "x"),
                                   burst("g3", {"h", "gone"}, "h")};
    struct Case {
        const char* name;
        QStringList order;
        QSet<QString> expanded;
        QStringList tiles;
    };
    const Case cases[] = {
        {"keeper represents at its position", {"a", "b", "c", "d", "e"}, {}, {"a", "stack_g1[cx3]", "e"}},
        {"keeper filtered out: first visible frame", {"d", "b", "e"}, {}, {"stack_g1[dx2]", "e"}},
        {"keeper elsewhere in a descending order", {"d", "c", "b"}, {}, {"stack_g1[cx3]"}},
        {"one visible frame is a plain tile", {"a", "h", "e"}, {}, {"a", "h", "e"}},
        {"keeper of another burst", {"f", "a", "g"}, {}, {"stack_g2[fx2]", "a"}},
        {"expanded frames keep their positions", {"b", "a", "c"}, {"g1"}, {"b<g1/2>", "a", "c<g1/2>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(displayItems(order(c.order), groups, true, c.expanded)), c.tiles);
    }
    // Stacking off, or no bursts: one plain tile per photo.
    EXPECT_EQ(describe(displayItems(order({"b", "c"}), groups, false, {})), (QStringList{"b", "c"}));
    EXPECT_EQ(describe(displayItems(order({"b", "c"}), {}, true, {})), (QStringList{"b", "c"}));
}

TEST(DisplayProjection, EveryVisibleMemberMapsToItsStackTile)
{
    const QList<BurstGroup> groups{burst("g1", {"b", "c", "d", "hidden"}, "c")};
    const QList<Asset> items = order({"a", "b", "c", "d", "e"});
    const OrderIndex index = orderIndex(items);
    const QList<StackedSlot> plan = stackedSlots(index, groups, {});
    const Projection projection = stackedProjection(items, plan, groups, index);
    EXPECT_EQ(projection.tileOfPosition, (std::vector<int>{0, 1, 1, 1, 2}));
    const OrderIndex walked = displayIndex(projection.tiles, groups, index, true);
    EXPECT_EQ(walked, (OrderIndex{{"a", 0}, {"b", 1}, {"c", 1}, {"d", 1}, {"e", 2}}));

    const DisplayItem& stack = projection.tiles.at(1);
    EXPECT_TRUE(itemRepresents(stack, groups, "b"));
    EXPECT_TRUE(itemRepresents(stack, groups, "hidden"));
    EXPECT_FALSE(itemRepresents(stack, groups, "e"));
    const QList<DisplayItem> expanded = displayItems(items, groups, true, {"g1"});
    EXPECT_TRUE(itemRepresents(expanded.at(2), groups, "c"));
    EXPECT_FALSE(itemRepresents(expanded.at(2), groups, "b"));
}

TEST(DisplayProjection, AFrameInTwoBurstsBelongsToTheLaterOne)
{
    // d is in both bursts: the later one owns it, so the earlier burst's keeper no longer stands
    // for that burst, whose first frame it still owns does.
    const QList<BurstGroup> groups{burst("g1", {"b", "c", "d"}, "d"), burst("g4", {"d", "e"}, "e")};
    const QList<Asset> items = order({"a", "b", "c", "d", "e"});
    const OrderIndex index = orderIndex(items);
    const QList<StackedSlot> plan = stackedSlots(index, groups, {});
    using Kind = StackedSlot::Kind;
    EXPECT_EQ(plan, (QList<StackedSlot>{{1, "g1", 3, Kind::representative},
                                        {2, "g1", 3, Kind::foldedAway},
                                        {3, "g4", 2, Kind::foldedAway},
                                        {4, "g4", 2, Kind::representative}}));
    const Projection projection = stackedProjection(items, plan, groups, index);
    EXPECT_EQ(describe(projection.tiles), (QStringList{"a", "stack_g1[bx3]", "stack_g4[ex2]"}));
    EXPECT_EQ(projection.tileOfPosition, (std::vector<int>{0, 1, 1, 2, 2}));
}

TEST(DisplayPipelineMemo, ValuePatchesReachTheTileThatShowsThePhoto)
{
    const QList<BurstGroup> groups{burst("g1", {"b", "c"}, "c")};
    const QList<Asset> items = order({"a", "b", "c", "d"});
    DisplayPipelineMemo memo;
    memo.displayItems = displayItems(items, groups, true, {});
    memo.displayIndexByAssetID = displayIndex(*memo.displayItems, groups, orderIndex(items), true);
    const DisplayPipelineMemo before = memo;

    Asset keeper = test::rated("c", 4);
    Asset folded = test::rated("b", 2);
    Asset last = test::rated("d", 1);
    memo.patchAssetValues({{2, keeper}, {1, folded}, {3, last}, {99, test::rated("zzz", 1)}});
    ASSERT_EQ(memo.displayItems->size(), 3);
    EXPECT_EQ(memo.displayItems->at(1).asset, keeper);
    EXPECT_EQ(memo.displayItems->at(1).stackGroupID, std::optional<QString>("g1"));
    EXPECT_EQ(memo.displayItems->at(2).asset, last);
    EXPECT_EQ(memo.displayIndexByAssetID, before.displayIndexByAssetID);
    // The folded member has no tile: nothing changed for it.
    for (const DisplayItem& tile : *memo.displayItems)
        EXPECT_NE(tile.asset, folded);
}

TEST(DisplayPipelineMemo, StructuralEditsPatchOrDropTheTiles)
{
    const QList<Asset> items = order({"a", "b", "c"});
    const auto filled = [&] {
        DisplayPipelineMemo memo;
        memo.displayItems = displayItems(items, {}, false, {});
        memo.displayIndexByAssetID = orderIndex(items);
        return memo;
    };
    // b moved to the end.
    const QList<Asset> moved = order({"a", "c", "b"});
    DisplayPipelineMemo memo = filled();
    memo.applyStructuralTileEdit(moved, true, 1, 2);
    ASSERT_TRUE(memo.displayItems);
    EXPECT_EQ(describe(*memo.displayItems), (QStringList{"a", "c", "b"}));
    EXPECT_FALSE(memo.displayIndexByAssetID);

    struct Case {
        const char* name;
        bool match;
        std::optional<int> removed, inserted;
        QList<Asset> after;
    };
    const Case dropped[] = {
        {"tiles do not match the order", false, 0, std::nullopt, order({"b", "c"})},
        {"removed position outside the tiles", true, 7, std::nullopt, order({"a", "b"})},
        {"inserted position past the order", true, std::nullopt, 4, order({"a", "b", "c", "d"})},
        {"count no longer fits", true, std::nullopt, std::nullopt, order({"a"})},
    };
    for (const Case& c : dropped) {
        SCOPED_TRACE(c.name);
        DisplayPipelineMemo m = filled();
        m.applyStructuralTileEdit(c.after, c.match, c.removed, c.inserted);
        EXPECT_FALSE(m.displayItems);
        EXPECT_FALSE(m.displayIndexByAssetID);
    }
}

TEST(DisplayItem, StackTilesKeepTheirIdentityAcrossRepresentatives)
{
    DisplayItem stack{test::photo("c"), QStringLiteral("g_x"), 3, std::nullopt, std::nullopt};
    EXPECT_EQ(stack.id(), QStringLiteral("stack_g_x"));
    stack.asset = test::photo("d");
    EXPECT_EQ(stack.id(), QStringLiteral("stack_g_x"));
    EXPECT_EQ(DisplayItem::plain(test::photo("d")).id(), QStringLiteral("d"));
    EXPECT_TRUE(tilesMatchOrder(true, {}, false));
    EXPECT_FALSE(tilesMatchOrder(true, {burst("g", {"a", "b"}, {})}, false));
    EXPECT_FALSE(tilesMatchOrder(false, {}, true));
}

} // namespace
} // namespace tarvo
