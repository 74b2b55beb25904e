/*
 * Checks how a photo order and a list of bursts become grid tiles: plain photos, stacks that fold
 * a burst into one tile, and frames of an expanded burst. stackedSlots plans the burst frames by
 * position, stackedProjection gives the tiles plus a tile number per position, and displayIndex
 * finds the same numbers by walking the tiles, so the tests can hold these routes against one
 * another. Tiles read their photo from the list they were built on, so that list has to outlive
 * them, and the memo tests edit it in place to see what the tiles then show.
 */
#include "State/DisplayItem.h"

#include "OrderTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace tarvo {
namespace {

using namespace DisplayProjection;

// Builds the list that tiles point into. A caller that keeps tiles has to keep this list too, as a
// tile holds its address and a position, not a copy of the record.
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

// Writes tiles as text, so that one comparison covers kind, id, photo and count. A stack of g1
// shown by c with three visible frames becomes "stack_g1[cx3]", and frame b of an expanded g1 with
// two visible frames "b<g1/2>". A tile with a group id must carry the matching count, which is
// read unchecked.
QStringList describe(const QList<DisplayItem>& tiles)
{
    QStringList out;
    for (const DisplayItem& tile : tiles) {
        if (tile.stackGroupID)
            out.append(QStringLiteral("%1[%2x%3]").arg(tile.id(), tile.asset().id).arg(*tile.count));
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
    // Counts are of visible frames, not members: the order d, b, e lacks c, so g1 shows x2. With
    // keeper c hidden, d stands for the burst because it comes first in the order, although b
    // comes first in the member list.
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
        // The temporary list from order() lives until the end of this full expression, so describe
        // still finds the records. Tiles kept in a variable would point at a destroyed list.
        EXPECT_EQ(describe(displayItems(order(c.order), groups, true, c.expanded)), c.tiles);
    }
    // Stacking off, or no bursts: one plain tile per photo.
    EXPECT_EQ(describe(displayItems(order({"b", "c"}), groups, false, {})), (QStringList{"b", "c"}));
    EXPECT_EQ(describe(displayItems(order({"b", "c"}), {}, true, {})), (QStringList{"b", "c"}));
}

TEST(DisplayProjection, EveryVisibleMemberMapsToItsStackTile)
{
    // The member named hidden is in the burst but not in the order, so neither index has an entry
    // for it. The stack still represents it: itemRepresents goes by burst membership, not
    // visibility.
    const QList<BurstGroup> groups{burst("g1", {"b", "c", "d", "hidden"}, "c")};
    const QList<Asset> items = order({"a", "b", "c", "d", "e"});
    const OrderIndex index = orderIndex(items);
    const std::optional<Projection> projection = stackedProjection(items, index, groups, {});
    ASSERT_TRUE(projection);
    EXPECT_EQ(projection->tileOfPosition, (std::vector<int>{0, 1, 1, 1, 2}));
    const OrderIndex walked = displayIndex(projection->tiles, groups, index, true);
    EXPECT_EQ(walked, (OrderIndex{{"a", 0}, {"b", 1}, {"c", 1}, {"d", 1}, {"e", 2}}));

    const DisplayItem& stack = projection->tiles.at(1);
    EXPECT_TRUE(itemRepresents(stack, groups, "b"));
    EXPECT_TRUE(itemRepresents(stack, groups, "hidden"));
    EXPECT_FALSE(itemRepresents(stack, groups, "e"));
    // With g1 expanded the tiles are a, b, c, d, e again, so tile 2 is frame c and stands for
    // itself alone.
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
    // The plan lists burst frames by position and has no entry for a plain photo such as a at 0.
    // Both bursts count d, so the counts are 3 and 2 although four frames are planned.
    EXPECT_EQ(plan, (QList<StackedSlot>{{1, "g1", 3, Kind::representative},
                                        {2, "g1", 3, Kind::foldedAway},
                                        {3, "g4", 2, Kind::foldedAway},
                                        {4, "g4", 2, Kind::representative}}));
    const std::optional<Projection> projection = stackedProjection(items, index, groups, {});
    ASSERT_TRUE(projection);
    EXPECT_EQ(describe(projection->tiles), (QStringList{"a", "stack_g1[bx3]", "stack_g4[ex2]"}));
    EXPECT_EQ(projection->tileOfPosition, (std::vector<int>{0, 1, 1, 2, 2}));
    EXPECT_FALSE(stackedProjection(items, index, {burst("g9", {"a", "gone"}, "a")}, {}))
        << "a burst with one visible frame forms no stack";
}

TEST(DisplayProjection, EachPositionsTileAgreesWithTheTilesAndThePlan)
{
    // Random orders over bursts that overlap, lose frames to the filter and have their keeper
    // hidden: the tile the projection gives each position is the one a walk of the tiles finds,
    // and the tiles are the plan's.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        QStringList all;
        for (int i = 0; i < 30; ++i)
            all.append(QStringLiteral("p%1").arg(i));
        QList<BurstGroup> groups;
        QSet<QString> expanded;
        for (int g = 0; g < 6; ++g) {
            // first is 0 to 25 and size 2 to 5, so the last possible burst covers p25 to p29 and
            // mid() never cuts one short.
            const int first = static_cast<int>(random() % 26);
            const int size = 2 + static_cast<int>(random() % 4);
            QStringList members = all.mid(first, size);
            const QString id = QStringLiteral("g%1").arg(g);
            groups.append(burst(id, members, members.at(static_cast<qsizetype>(random() % members.size()))));
            if (random() % 4 == 0)
                expanded.insert(id);
        }
        QStringList shown;
        for (const QString& id : all)
            if (random() % 5 != 0)
                shown.append(id);
        std::shuffle(shown.begin(), shown.end(), random);
        const QList<Asset> items = order(shown);
        const OrderIndex index = orderIndex(items);
        const QList<StackedSlot> plan = stackedSlots(index, groups, expanded);
        const std::optional<Projection> projection = stackedProjection(items, index, groups, expanded);
        ASSERT_EQ(projection.has_value(), !plan.isEmpty());
        if (!projection)
            continue;

        // Rebuilds the expected tile text from the plan alone. next moves through the plan as
        // position walks the order, which relies on the plan being sorted by slot: an entry out of
        // order would never match, and its photo would come out as a plain tile. A foldedAway
        // entry adds no text, as the stack shows its photo.
        QStringList fromPlan;
        qsizetype next = 0;
        for (qsizetype position = 0; position < items.size(); ++position) {
            if (next < plan.size() && plan.at(next).slot == position) {
                const StackedSlot& slot = plan.at(next++);
                if (slot.kind == StackedSlot::Kind::representative)
                    fromPlan.append(QStringLiteral("stack_%1[%2x%3]")
                                        .arg(slot.groupID, shown.at(position))
                                        .arg(slot.count));
                else if (slot.kind == StackedSlot::Kind::expandedFrame)
                    fromPlan.append(
                        QStringLiteral("%1<%2/%3>").arg(shown.at(position), slot.groupID).arg(slot.count));
                continue;
            }
            fromPlan.append(shown.at(position));
        }
        EXPECT_EQ(describe(projection->tiles), fromPlan);

        const OrderIndex walked = displayIndex(projection->tiles, groups, index, true);
        for (qsizetype position = 0; position < items.size(); ++position) {
            // Folded positions are looked up too and must name their stack's tile. The fallback -1
            // marks a photo the walk missed and cannot pass for a tile number.
            const int tile = projection->tileOfPosition.at(static_cast<size_t>(position));
            EXPECT_GE(tile, 0) << shown.at(position).toStdString();
            EXPECT_EQ(walked.value(shown.at(position), -1), tile) << shown.at(position).toStdString();
        }
    }
}

TEST(DisplayPipelineMemo, TilesShowTheValuesTheOrderHoldsNow)
{
    const QList<BurstGroup> groups{burst("g1", {"b", "c"}, "c")};
    QList<Asset> items = order({"a", "b", "c", "d"});
    const QList<DisplayItem> tiles = displayItems(items, groups, true, {});
    ASSERT_EQ(describe(tiles), (QStringList{"a", "stack_g1[cx2]", "d"}));

    // Values edited where the order holds them, as the state's value patches do.
    items[2] = test::rated("c", 4);
    items[1] = test::rated("b", 2);
    items[3] = test::rated("d", 1);
    // Tile 1 reads position 2 of items, where the representative c is, and tile 2 reads position
    // 3, so new ratings show without building the tiles again.
    EXPECT_EQ(tiles.at(1).asset(), items.at(2));
    EXPECT_EQ(tiles.at(1).stackGroupID, std::optional<QString>("g1"));
    EXPECT_EQ(tiles.at(2).asset(), items.at(3));
    // The folded member has no tile of its own.
    for (const DisplayItem& tile : tiles)
        EXPECT_NE(tile.asset(), items.at(1));

    // A tile kept past an edit that shortened the order shows an empty record, never memory the
    // order no longer holds.
    items.removeLast();
    EXPECT_EQ(tiles.at(2).asset().id, QString());
    EXPECT_EQ(tiles.at(2).id(), QString());
}

TEST(DisplayPipelineMemo, StructuralEditsPatchOrDropTheTiles)
{
    QList<Asset> items = order({"a", "b", "c"});
    const auto filled = [&] {
        DisplayPipelineMemo memo;
        memo.displayItems = displayItems(items, {}, false, {});
        memo.displayIndexByAssetID = orderIndex(items);
        return memo;
    };
    struct Kept {
        const char* name;
        std::optional<int> removed, inserted;
        QStringList after;
    };
    // inserted counts in the list after the removal: taking b out of a, b, c leaves a, c, and
    // inserting at 2 puts it at the end.
    const Kept kept[] = {
        {"b moved to the end", 1, 2, {"a", "c", "b"}},
        {"b left", 1, std::nullopt, {"a", "c"}},
        {"d arrived first", std::nullopt, 0, {"d", "a", "b", "c"}},
    };
    for (const Kept& c : kept) {
        SCOPED_TRACE(c.name);
        items = order({"a", "b", "c"});
        DisplayPipelineMemo memo = filled();
        items = order(c.after); // the order as the edit left it, in the list the tiles read
        // The patched tiles must equal tiles built anew, so those behind the edit need their new
        // positions. The id index is dropped even though the tiles survive, because its numbers
        // date from before the edit.
        memo.applyStructuralTileEdit(items.size(), true, c.removed, c.inserted);
        ASSERT_TRUE(memo.displayItems);
        EXPECT_EQ(describe(*memo.displayItems), c.after);
        EXPECT_EQ(*memo.displayItems, displayItems(items, {}, false, {}));
        EXPECT_FALSE(memo.displayIndexByAssetID);
    }

    struct Case {
        const char* name;
        bool match;
        std::optional<int> removed, inserted;
        QStringList after;
    };
    // Here the tiles must go. They cover positions 0 to 2, so 7 cannot be removed; four records
    // after the edit end at position 3, so 4 cannot be the inserted one; and three tiles without
    // any edit cannot fit one record.
    const Case dropped[] = {
        {"tiles do not match the order", false, 0, std::nullopt, {"b", "c"}},
        {"removed position outside the tiles", true, 7, std::nullopt, {"a", "b"}},
        {"inserted position past the order", true, std::nullopt, 4, {"a", "b", "c", "d"}},
        {"count no longer fits", true, std::nullopt, std::nullopt, {"a"}},
    };
    for (const Case& c : dropped) {
        SCOPED_TRACE(c.name);
        items = order({"a", "b", "c"});
        DisplayPipelineMemo m = filled();
        items = order(c.after);
        m.applyStructuralTileEdit(items.size(), c.match, c.removed, c.inserted);
        EXPECT_FALSE(m.displayItems);
        EXPECT_FALSE(m.displayIndexByAssetID);
    }
}

TEST(DisplayItem, StackTilesKeepTheirIdentityAcrossRepresentatives)
{
    const QList<Asset> items = order({"c", "d"});
    DisplayItem stack{&items, 0, QStringLiteral("g_x"), 3, std::nullopt, std::nullopt};
    EXPECT_EQ(stack.id(), QStringLiteral("stack_g_x"));
    // Moves the stack from c to d. Its id comes from the group and not from the photo on show,
    // while a plain tile takes the id of its photo.
    stack.position = 1;
    EXPECT_EQ(stack.id(), QStringLiteral("stack_g_x"));
    EXPECT_EQ(DisplayItem::plain(items, 1).id(), QStringLiteral("d"));
    EXPECT_TRUE(tilesMatchOrder(true, {}, false));
    EXPECT_FALSE(tilesMatchOrder(true, {burst("g", {"a", "b"}, {})}, false));
    EXPECT_FALSE(tilesMatchOrder(false, {}, true));
}

} // namespace
} // namespace tarvo
