// The grid's tiles as assistive technology reads and presses them.

#include "GridViewTestSupport.h"

#include <QAccessible>

namespace tarvo {
namespace {

using test::GridViewTest;
using test::stackBurst;
using test::waitUntil;

TEST_F(GridViewTest, TilesDescribeThemselvesToAssistiveTechnology)
{
    QList<Asset> assets = test::viewerAssets(20);
    assets[0].rating = 3;
    assets[0].pick = Pick::pick;
    s.state->showPhotos(assets, QStringLiteral("/shoot"));
    stackBurst(*s.state);
    s.state->bursts().toggleBurstExpansion(QStringLiteral("g_") + assets[3].id);
    s.state->navigation().select(assets[0].id);
    GridView& view = show(0);
    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->childCount(), int(view.visibleTileIDs().size()));
    QAccessibleInterface* first = grid->child(0);
    EXPECT_EQ(first->text(QAccessible::Name), assets[0].filename);
    EXPECT_EQ(first->text(QAccessible::Value), QStringLiteral("3 stars, pick, keeper"));
    EXPECT_EQ(first->role(), QAccessible::Button);
    EXPECT_TRUE(first->state().selected); // it holds the cursor
    EXPECT_FALSE(grid->child(1)->state().selected);

    // A frame of the expanded burst offers to collapse it.
    QAccessibleInterface* frame = grid->child(5);
    auto* actions = frame->actionInterface();
    ASSERT_NE(actions, nullptr);
    const QString collapse = QStringLiteral("Part of a 3-frame burst — click to collapse it");
    ASSERT_TRUE(actions->actionNames().contains(collapse));
    actions->doAction(collapse);
    EXPECT_TRUE(s.state->expandedBurstIDs().isEmpty());

    // Pressing a tile selects its photo as a click does.
    grid->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(s.state->selected()->id, assets[1].id);
}

} // namespace
} // namespace tarvo
