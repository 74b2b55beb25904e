/*
 * Checks the selection rules as plain functions: they take ids, a grid of tiles or an order index
 * and return a plan or a value, with no AppState involved. One test covers what the user's
 * gestures select. The others cover a changed photo order: where the cursor goes, which selected
 * photos remain, and whether the anchor has to be repaired.
 */
#include "State/SelectionTransitionService.h"

#include "OrderTestSupport.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using S = SelectionTransitionService;
using Finish = S::OrderMembershipFinish;

// Makes one plain tile per id, in the given order.
QList<DisplayItem> tiles(const QStringList& ids)
{
    QList<Asset> photos;
    for (const QString& id : ids)
        photos.append(test::photo(id));
    // The tiles read their photos from this list, so it has to outlive them. Tiles made from the
    // local list would refer to a destroyed one after the return.
    const QList<Asset>& order = test::keptOrder(std::move(photos));
    QList<DisplayItem> out;
    for (qsizetype i = 0; i < order.size(); ++i)
        out.append(DisplayItem::plain(order, i));
    return out;
}

// Maps each id to its place in the list: for a and c, c is at 1.
OrderIndex indexOf(const QStringList& ids)
{
    OrderIndex map;
    for (int i = 0; i < ids.size(); ++i)
        map.append(ids.at(i));
    return map;
}

TEST(SelectionTransitionService, Gestures)
{
    // The toggled photo becomes the anchor even when the toggle removes it from the selection.
    EXPECT_EQ(S::toggling("b", {"a", "b"}), (S::MembershipPlan{{"a"}, "b"}));
    EXPECT_EQ(S::toggling("c", {"a"}), (S::MembershipPlan{{"a", "c"}, "c"}));

    const QList<DisplayItem> grid = tiles({"a", "b", "c", "d", "e"});
    // The direction does not matter: the ids come in grid order either way.
    EXPECT_EQ(S::rangeIDs(grid, "d", "b"), S::rangeIDs(grid, "b", "d"));
    EXPECT_EQ(S::rangeIDs(grid, "b", "d"), (QStringList{"b", "c", "d"}));
    // An end that the grid does not show gives no range, only the target itself.
    EXPECT_EQ(S::rangeIDs(grid, "hidden-member", "d"), QStringList{"d"});
    // Anchored at the anchor, else the current photo, else the target; the anchor is not moved.
    EXPECT_EQ(S::extending("c", grid, "a", "e"), (S::MembershipPlan{{"a", "b", "c"}, "a"}));
    // Without an anchor the range starts at the current photo e, yet the plan's anchor stays
    // empty.
    EXPECT_EQ(S::extending("c", grid, std::nullopt, "e"), (S::MembershipPlan{{"c", "d", "e"}, std::nullopt}));
    EXPECT_EQ(S::extending("c", grid, std::nullopt, std::nullopt), (S::MembershipPlan{{"c"}, std::nullopt}));

    EXPECT_EQ(S::selectingAll(grid), (QSet<QString>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(S::collapsingCursor("b"), (S::MembershipPlan{{"b"}, "b"}));
    EXPECT_EQ(S::clearing(std::nullopt), S::MembershipPlan{});
    EXPECT_EQ(S::cursorIndexToAssign("c", indexOf({"a", "c"})), 1);
    // A photo outside the order gives no index, and not the nearest one.
    EXPECT_EQ(S::cursorIndexToAssign("z", indexOf({"a", "c"})), std::nullopt);
}

TEST(SelectionTransitionService, CursorAfterAnOrderChange)
{
    struct Case {
        const char* name;
        std::optional<QString> previous, last;
        std::optional<int> index;
        QStringList order;
        S::OrderCursorPlan plan;
    };
    // A photo still in the order takes the cursor with it. If it left, the old position is kept,
    // limited to the last photo: 5 becomes 1 in an order of two. The plan still names x, so the
    // cursor can return to it later. The remembered photo is looked up only when there was no
    // current one.
    const Case cases[] = {
        {"follows its photo", "x", "x", 5, {"a", "x"}, {1, "x"}},
        {"departed photo: same position", "x", "x", 1, {"a", "b", "c"}, {1, "x"}},
        {"departed photo: clamped to the last", "x", "x", 5, {"a", "b"}, {1, "x"}},
        {"empty order", "x", "w", 2, {}, {std::nullopt, "x"}},
        {"returns to the remembered photo", std::nullopt, "x", std::nullopt, {"a", "x"}, {1, "x"}},
        {"nothing to go by", std::nullopt, "gone", std::nullopt, {"a"}, {std::nullopt, "gone"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(S::reanchoringCursorAfterOrderChange(c.previous, c.last, c.index, indexOf(c.order),
                                                       static_cast<int>(c.order.size())),
                  c.plan);
    }
}

TEST(SelectionTransitionService, SelectionAfterAnOrderChange)
{
    const OrderIndex bc = indexOf({"b", "c", "d"});
    // The lone a, which is not in the order, gives true and no set of survivors. From three
    // selected photos b and c remain, and the flag is false.
    EXPECT_EQ(S::survivorsAfterOrderChange({"a"}, bc), (S::OrderSurvivorPlan{true, std::nullopt}));
    EXPECT_EQ(S::survivorsAfterOrderChange({"a", "b", "c"}, bc),
              (S::OrderSurvivorPlan{false, QSet<QString>{"b", "c"}}));

    struct Case {
        const char* name;
        bool wasSingle;
        QSet<QString> selected;
        std::optional<QString> anchor;
        OrderIndex index;
        Finish finish;
    };
    // A single or empty selection goes back to the cursor whatever the anchor is. With several
    // selected, a missing anchor is left as it is, and one that is no longer in the order is moved
    // to the cursor. In the last case the index is empty, so even a selected anchor counts as
    // gone.
    const Case cases[] = {
        {"one selected", true, {"b"}, "b", bc, Finish::reglueToCursor},
        {"all left", false, {}, "a", bc, Finish::reglueToCursor},
        {"no anchor", false, {"b", "c"}, std::nullopt, bc, Finish::keep},
        {"anchor stays", false, {"b", "c"}, "b", bc, Finish::keep},
        {"anchor left", false, {"b", "c"}, "a", bc, Finish::repairAnchorToCursor},
        {"empty order", false, {"b"}, "b", {}, Finish::repairAnchorToCursor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(S::finishAfterOrderChange(c.wasSingle, c.selected, c.anchor, c.index), c.finish);
    }
}

} // namespace
} // namespace tarvo
