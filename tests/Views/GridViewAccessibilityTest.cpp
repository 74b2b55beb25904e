// The grid's scene headers and tiles as assistive technology reads and presses them.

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
    EXPECT_EQ(grid->role(), QAccessible::List);
    EXPECT_EQ(grid->text(QAccessible::Name), QStringLiteral("Photos"));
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

TEST_F(GridViewTest, SceneHeadersAreReadAsHeadingsBetweenTheirScenesTiles)
{
    QList<Asset> assets = test::viewerAssets(7);
    for (int i = 3; i < 7; ++i)
        *assets[i].captureTime += 3600; // a second scene an hour later
    s.state->showPhotos(assets, QStringLiteral("/shoot"));
    s.state->setShowScenes(true);
    GridView& view = show(0, {620, 1600}); // tall enough for both scenes
    ASSERT_EQ(view.gridLayout().sectionCount(), 2);
    const QList<DisplaySection>& scenes = s.state->displaySections();
    ASSERT_EQ(scenes.size(), 2);

    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(grid, nullptr);
    // Reading order: each header, then the tiles of its scene.
    const QList<std::pair<QString, QAccessible::Role>> expected{
        {GridView::sceneHeaderTitle(scenes[0]) + QStringLiteral(", 3 photos"), QAccessible::Heading},
        {assets[0].filename, QAccessible::Button},
        {assets[1].filename, QAccessible::Button},
        {assets[2].filename, QAccessible::Button},
        {GridView::sceneHeaderTitle(scenes[1]) + QStringLiteral(", 4 photos"), QAccessible::Heading},
        {assets[3].filename, QAccessible::Button},
        {assets[4].filename, QAccessible::Button},
        {assets[5].filename, QAccessible::Button},
        {assets[6].filename, QAccessible::Button},
    };
    QList<std::pair<QString, QAccessible::Role>> read;
    for (int i = 0; i < grid->childCount(); ++i) {
        QAccessibleInterface* element = grid->child(i);
        read.append({element->text(QAccessible::Name), element->role()});
        EXPECT_EQ(grid->indexOfChild(element), i);
        EXPECT_EQ(element->parent(), grid);
    }
    EXPECT_EQ(read, expected);

    // The second header lies between the last tile of the first scene and the first of the second,
    // and a point on it finds the header.
    QAccessibleInterface* header = grid->child(4);
    const QRect headerRect = header->rect();
    EXPECT_GT(headerRect.top(), grid->child(3)->rect().bottom());
    EXPECT_LT(headerRect.bottom(), grid->child(5)->rect().top());
    EXPECT_EQ(grid->childAt(headerRect.center().x(), headerRect.center().y()), header);
    EXPECT_EQ(header->actionInterface(), nullptr);

    // Without scenes the headers go; a client still holding one finds it invalid.
    s.state->setShowScenes(false);
    view.refreshNow();
    EXPECT_EQ(grid->childCount(), 7);
    EXPECT_FALSE(header->isValid());
}

// What a reader hears when the cursor moves or a decision is made is tried through the desktop's
// accessibility bus, with the application on a display of its own (tests/App): the toolkit passes
// no event on while no reader listens.
TEST_F(GridViewTest, TheTileUnderTheCursorIsTheFocusedElementWhileTheGridHoldsTheKeyboard)
{
    QList<Asset> assets = test::viewerAssets(6);
    s.state->showPhotos(assets, QStringLiteral("/shoot"));
    s.state->navigation().select(assets[0].id);
    GridView& view = show(0);
    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->focusChild(), nullptr) << "no tile is focused while the grid lacks the keyboard";
    EXPECT_FALSE(grid->child(0)->state().focused);

    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    view.setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(view.hasFocus());
    EXPECT_TRUE(grid->state().focusable);
    // The grid's focused element: the tile of `name`, described as `spoken`.
    const auto focused = [grid](const QString& name, const QString& spoken) -> QAccessibleInterface* {
        QAccessibleInterface* tile = grid->focusChild();
        if (!tile)
            return nullptr;
        EXPECT_EQ(tile->text(QAccessible::Name), name);
        EXPECT_EQ(tile->text(QAccessible::Description), spoken);
        EXPECT_TRUE(tile->state().focused);
        EXPECT_TRUE(tile->state().focusable);
        return tile;
    };
    QAccessibleInterface* first = focused(assets[0].filename, QStringLiteral("unrated"));
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(grid->child(1)->state().focused);

    // The focus follows the cursor, and the focused tile's description its decisions.
    keyMove(1);
    view.refreshNow();
    s.state->culling().setRating(3, assets[1].id, false);
    view.refreshNow();
    QAccessibleInterface* second = focused(assets[1].filename, QStringLiteral("3 stars"));
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(first->state().focused);

    view.clearFocus();
    EXPECT_EQ(grid->focusChild(), nullptr);
    EXPECT_FALSE(second->state().focused);
}

} // namespace
} // namespace tarvo
