// The grid's mouse input: clicks that select, extend and toggle, the stack badges, the double
// click into the loupe and the scroll suppression a click leaves.

#include "GridViewTestSupport.h"

#include <QSignalSpy>

namespace tarvo {
namespace {

using test::GridViewTest;
using test::stackBurst;
using test::waitUntil;

TEST_F(GridViewTest, AClickSelectsWithoutScrollingAndTheNextArrowKeyCentresTheTile)
{
    GridView& view = show(300);
    view.verticalScrollBar()->setValue(1500);
    QCoreApplication::processEvents();
    const QString target = view.liveTileIDs().first();
    const int before = scroll();

    click(target);
    ASSERT_EQ(s.state->selected()->id, target);
    EXPECT_EQ(s.state->selectedIDs(), QSet<QString>{target});
    QCoreApplication::processEvents();
    EXPECT_EQ(scroll(), before);

    keyMove(1);
    const QString next = s.state->selected()->id;
    ASSERT_TRUE(waitUntil([&] { return isCentred(next); }));
}

TEST_F(GridViewTest, AClickOnTheOnlySelectedPhotoSetsNoSuppression)
{
    show(20);
    const QString first = idAt(0);
    ASSERT_EQ(s.state->selected()->id, first);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, centreOf(first));
    EXPECT_NE(s.state->navigation().selectionInput().origin, SelectionOrigin::gridClick);
    EXPECT_FALSE(grid->scrollFollowSuppressed());
}

TEST_F(GridViewTest, CtrlClickTogglesAndShiftClickExtends)
{
    show(20);
    const QString a = idAt(0), b = idAt(2), c = idAt(5);
    click(b, Qt::ControlModifier);
    EXPECT_EQ(s.state->selectedIDs(), (QSet<QString>{a, b}));
    EXPECT_EQ(s.state->selected()->id, b);
    click(b, Qt::ControlModifier);
    EXPECT_EQ(s.state->selectedIDs(), QSet<QString>{a});

    // A Ctrl-double-click is two toggles: the photo ends as it was, and no loupe opens.
    doubleClick(b, Qt::ControlModifier);
    EXPECT_EQ(s.state->selectedIDs(), QSet<QString>{a});
    EXPECT_EQ(s.state->view(), ViewMode::grid);

    click(a);
    click(c, Qt::ShiftModifier);
    EXPECT_EQ(s.state->selectedIDs().size(), 6); // a ... c in display order
    EXPECT_TRUE(s.state->selectedIDs().contains(idAt(3)));
    EXPECT_EQ(s.state->view(), ViewMode::grid);
}

TEST_F(GridViewTest, AStackClickExpandsTheBurstAndTheCollapseBadgeFoldsIt)
{
    show(20);
    stackBurst(*s.state);
    grid->refreshNow();
    const QString stack = QStringLiteral("stack_g_") + s.state->assets()[3].id;
    ASSERT_TRUE(grid->tileRectInViewport(stack));

    click(stack, Qt::ControlModifier); // a modifier never expands
    EXPECT_TRUE(s.state->expandedBurstIDs().isEmpty());
    click(stack);
    ASSERT_EQ(s.state->expandedBurstIDs().size(), 1);
    grid->refreshNow();
    EXPECT_FALSE(grid->tileRectInViewport(stack));

    // The collapse badge of a frame folds the burst and selects nothing.
    const QString frame = s.state->assets()[5].id;
    const QString cursorBefore = s.state->selected()->id;
    const QRectF tile = *grid->tileRectInViewport(frame);
    GridCell cell;
    cell.asset = s.state->assets()[5];
    cell.expandedCount = 3;
    cell.onCollapse = [] {};
    const QRectF badge = cell.layout(tile).collapseBadge;
    ASSERT_FALSE(badge.isEmpty());
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, badge.center().toPoint());
    EXPECT_TRUE(s.state->expandedBurstIDs().isEmpty());
    EXPECT_EQ(s.state->selected()->id, cursorBefore);
}

TEST_F(GridViewTest, ADoubleClickOpensTheLoupeAndComingBackRecentresTheTile)
{
    GridView& view = show(300);
    view.verticalScrollBar()->setValue(2000);
    QCoreApplication::processEvents();
    const QString target = view.liveTileIDs().last();
    doubleClick(target);
    EXPECT_EQ(s.state->selected()->id, target);
    EXPECT_EQ(s.state->view(), ViewMode::loupe);

    // Elsewhere in the grid meanwhile, then back from the loupe.
    view.verticalScrollBar()->setValue(0);
    s.state->setView(ViewMode::grid);
    ASSERT_TRUE(waitUntil([&] { return isCentred(target); }));
}

TEST_F(GridViewTest, AClickThatKeepsTheScrollTargetLeavesNoSuppressionBehind)
{
    GridView& view = show(300);
    stackBurst(*s.state);
    const QList<Asset> assets = s.state->assets();
    s.state->navigation().select(assets[4].id); // the burst's keeper: its stack tile holds the cursor
    view.refreshNow();
    QCoreApplication::processEvents();
    const QString stack = QStringLiteral("stack_g_") + assets[3].id;
    ASSERT_EQ(view.scrollTargetID(), stack);

    // Shift-click on the stack: the cursor stays on the keeper, the target does not move.
    click(stack, Qt::ShiftModifier);
    QCoreApplication::processEvents();
    ASSERT_EQ(view.scrollTargetID(), stack);
    EXPECT_EQ(s.state->navigation().selectionInput().origin, SelectionOrigin::gridClick);
    EXPECT_FALSE(view.scrollFollowSuppressed());

    // A later move that does not come from the keyboard still scrolls the grid.
    const QString far = assets[250].id;
    s.state->navigation().select(far);
    ASSERT_TRUE(waitUntil([&] { return isCentred(far); }));
}

TEST_F(GridViewTest, AShiftClickOnAPhotoTheOrderNoLongerHoldsLeavesNoSuppressionBehind)
{
    GridView& view = show(300);
    const QList<Asset> assets = s.state->assets();
    const QString cursor = s.state->selected()->id;
    // A search hides the later photos; the click lands on one of them before the grid has caught up.
    SearchQuery query;
    query.captureTo = *assets[200].captureTime;
    s.state->setSearchQuery(query);
    view.clickTile(assets[250].id, Qt::ShiftModifier, 1);
    ASSERT_TRUE(waitUntil([&] {
        return !s.state->order().computeInFlight() && !s.state->order().hasPendingDelayed() &&
               !view.tileRectInViewport(assets[250].id);
    }));
    QCoreApplication::processEvents();
    EXPECT_EQ(s.state->selected()->id, cursor);
    EXPECT_FALSE(view.scrollFollowSuppressed());

    const QString far = assets[180].id;
    s.state->navigation().select(far);
    ASSERT_TRUE(waitUntil([&] { return isCentred(far); }));
}

TEST_F(GridViewTest, CellEventsReachTheGridInputRecorder)
{
    QList<GridInputRecorder::Cell> cells;
    GridInputRecorder::sink = [&](const GridInputRecorder::Event& event) {
        if (const auto* cell = std::get_if<GridInputRecorder::Cell>(&event))
            cells.append(*cell);
    };
    // The decodes wait until the placeholders have been reported: a thumbnail that is ready
    // before the grid asks for it is shown in the same pass, with no placeholder before it.
    s.decodes.hold(true);
    GridView& view = show(6);
    const QString first = idAt(0);
    EXPECT_TRUE(cells.contains(GridInputRecorder::Cell{first, true, false}));
    s.decodes.hold(false);
    ASSERT_TRUE(waitUntil([&] { return view.tileThumbnail(first) != nullptr; }));
    GridInputRecorder::sink = nullptr;
    EXPECT_TRUE(cells.contains(GridInputRecorder::Cell{first, true, true}));
    EXPECT_TRUE(cells.contains(GridInputRecorder::Cell{idAt(1), false, false}));
}

} // namespace
} // namespace tarvo
