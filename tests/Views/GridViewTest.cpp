#include "Views/GridView.h"

#include "State/GridInputRecorder.h"
#include "Views/ViewTestSupport.h"
#include "Views/ViewerTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

namespace tarvo {
namespace {

using test::waitUntil;

class GridViewTest : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override
    {
        grid.reset();
        QLocale::setDefault(QLocale::c());
    }

    // A grid of `count` photos, 3 columns wide, on screen.
    GridView& show(int count, QSize size = {620, 700})
    {
        if (count > 0)
            s.state->loadForTesting(test::viewerAssets(count), QStringLiteral("/shoot"));
        grid = std::make_unique<GridView>(*s.state, GridView::Services{s.thumbnails.get()});
        grid->resize(size);
        grid->show();
        grid->refreshNow();
        QCoreApplication::processEvents();
        return *grid;
    }
    QString idAt(int index) { return s.state->displayItems()[index].id(); }
    QPoint centreOf(const QString& tileID) { return grid->tileRectInViewport(tileID)->center().toPoint(); }
    void click(const QString& tileID, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, modifiers, centreOf(tileID));
        QCoreApplication::processEvents();
    }
    // Through the window system, as a real double click comes: press, release, then the second
    // press as a double-click event, and its release.
    void doubleClick(const QString& tileID, Qt::KeyboardModifiers modifiers = {})
    {
        const QPoint point = grid->viewport()->mapTo(grid->window(), centreOf(tileID));
        QTest::mouseDClick(grid->window()->windowHandle(), Qt::LeftButton, modifiers, point);
        QCoreApplication::processEvents();
    }
    int scroll() { return grid->verticalScrollBar()->value(); }
    // Whether the tile's centre lies in the middle of the viewport.
    bool isCentred(const QString& tileID)
    {
        const auto rect = grid->tileRectInViewport(tileID);
        return rect && std::abs(rect->center().y() - grid->viewport()->height() / 2.0) <= 1.0;
    }
    // The keyboard clears the one-shot suppression before it moves the cursor.
    void keyMove(int delta)
    {
        s.state->noteSelectionOrigin(SelectionOrigin::keyboard);
        s.state->move(delta);
    }

    test::ViewerState s;
    std::unique_ptr<GridView> grid;
};

TEST_F(GridViewTest, ColumnsChangeOnlyWhenTheirCountChanges)
{
    GridView& view = show(3);
    struct Case {
        double width;
        int columns;
    };
    for (const Case& c :
         {Case{396, 2}, Case{203.9, 1}, Case{204, 1}, Case{780, 4}, Case{587.9, 2}, Case{588, 3}}) {
        view.updateGridColumns(c.width);
        EXPECT_EQ(s.state->gridColumnCount(), c.columns) << c.width;
    }
    QSignalSpy published(s.state.get(), &AppState::gridColumnCountChanged);
    view.updateGridColumns(600); // still 3
    view.updateGridColumns(0);   // not laid out yet: nothing
    view.updateGridColumns(-5);
    EXPECT_EQ(published.count(), 0);
    EXPECT_EQ(s.state->gridColumnCount(), 3);
}

TEST_F(GridViewTest, OnlyTheVisibleTilesExistInAHugeShoot)
{
    GridView& view = show(10'000, {800, 600});
    const int visible = int(view.liveTileIDs().size());
    EXPECT_GT(visible, 0);
    EXPECT_LT(visible, 40); // 4 columns of a few rows, never the shoot
    EXPECT_EQ(view.gridLayout().tileCount(), 10'000);

    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    const QStringList atEnd = view.liveTileIDs();
    EXPECT_LT(atEnd.size(), 40);
    EXPECT_TRUE(atEnd.contains(idAt(9'999)));
    EXPECT_FALSE(atEnd.contains(idAt(0)));
    ASSERT_TRUE(waitUntil([&] { return view.tileThumbnail(idAt(9'999)) != nullptr; }));
    EXPECT_FALSE(s.decodes.ranOnGuiThread()); // thumbnails are decoded off the GUI thread
}

// The bar stays in place so that the columns never jump, but with nothing to scroll a handle would
// fill its whole track.
TEST_F(GridViewTest, TheScrollIndicatorShowsAHandleOnlyWhenThereIsSomethingToScroll)
{
    const auto inkedPixels = [](QScrollBar* bar) {
        QImage image(bar->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        bar->render(&image, {}, {}, QWidget::DrawChildren);
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                inked += qAlpha(image.pixel(x, y)) > 0;
        return inked;
    };
    GridView& few = show(3);
    ASSERT_EQ(few.verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(inkedPixels(few.verticalScrollBar()), 0);

    grid.reset();
    GridView& many = show(200);
    ASSERT_GT(many.verticalScrollBar()->maximum(), 0);
    EXPECT_GT(inkedPixels(many.verticalScrollBar()), 0);
}

TEST_F(GridViewTest, EmptyStatesSayWhyNothingIsShown)
{
    // An empty folder.
    GridView& view = show(0);
    EXPECT_EQ(view.content(), GridView::Content::empty);
    EXPECT_EQ(view.emptyMessage()->text(), QStringLiteral("No RAW files found"));
    EXPECT_FALSE(view.clearFilterButton()->isVisibleTo(&view));

    // Scanning with nothing to show yet.
    s.state->setIsScanning(true);
    view.refreshNow();
    EXPECT_EQ(view.content(), GridView::Content::scanning);
    EXPECT_TRUE(view.scanningMessage()->isVisibleTo(&view));
    EXPECT_EQ(view.scanningMessage()->text(), QStringLiteral("Scanning folder…"));
    s.state->setIsScanning(false);

    // Photos that a filter hides; "Clear filter" brings them back.
    s.state->loadForTesting(test::viewerAssets(5), QStringLiteral("/shoot"));
    s.state->setKeepersOnly(true);
    s.state->setFilter(Filter(5, false)); // five stars only: none has them
    ASSERT_TRUE(waitUntil([&] { return view.content() == GridView::Content::empty; }));
    EXPECT_EQ(view.emptyMessage()->text(), QStringLiteral("No photos match the filter"));
    ASSERT_TRUE(view.clearFilterButton()->isVisibleTo(&view));
    QTest::mouseClick(view.clearFilterButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return view.content() == GridView::Content::grid; }));
    EXPECT_FALSE(s.state->keepersOnly());
    EXPECT_EQ(s.state->filter(), Filter());
}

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
    EXPECT_NE(s.state->selectionInput().origin, SelectionOrigin::gridClick);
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

// A burst of the frames 3, 4 and 5 with 4 as its keeper, stacked.
void stackBurst(AppState& state)
{
    const QList<Asset>& assets = state.assets();
    state.setGroups({BurstGroup{
        QStringLiteral("g_") + assets[3].id, {assets[3].id, assets[4].id, assets[5].id}, assets[4].id}});
    state.setStackBursts(true);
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
    s.state->select(assets[4].id); // the burst's keeper: its stack tile holds the cursor
    view.refreshNow();
    QCoreApplication::processEvents();
    const QString stack = QStringLiteral("stack_g_") + assets[3].id;
    ASSERT_EQ(view.scrollTargetID(), stack);

    // Shift-click on the stack: the cursor stays on the keeper, the target does not move.
    click(stack, Qt::ShiftModifier);
    QCoreApplication::processEvents();
    ASSERT_EQ(view.scrollTargetID(), stack);
    EXPECT_EQ(s.state->selectionInput().origin, SelectionOrigin::gridClick);
    EXPECT_FALSE(view.scrollFollowSuppressed());

    // A later move that does not come from the keyboard still scrolls the grid.
    const QString far = assets[250].id;
    s.state->select(far);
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
    s.state->select(far);
    ASSERT_TRUE(waitUntil([&] { return isCentred(far); }));
}

TEST_F(GridViewTest, ScrollingFollowsAnEditOnlyInTheGrid)
{
    show(300);
    s.state->setView(ViewMode::loupe);
    QCoreApplication::processEvents();
    const int before = scroll();
    s.state->select(s.state->assets()[200].id, SelectionOrigin::gridClick);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(scroll(), before);
    EXPECT_TRUE(grid->scrollFollowSuppressed()); // left alone while the loupe is shown
}

// One photo's new decision moves it, or lets it leave the order, before the grid's deferred
// refresh: the grid reads the state's tiles where they stand, so the state edits its only copy,
// and a paint in between draws within the tiles there are.
TEST_F(GridViewTest, OnePhotosEditChangesTheStatesOnlyTilesAndPaintsBeforeTheRefresh)
{
    QList<Asset> assets = test::viewerAssets(40);
    for (int i = 0; i < assets.size(); ++i)
        assets[i].rating = 1 + i % 3;
    s.state->loadForTesting(assets, QStringLiteral("/shoot"));
    s.state->setSortSpec({SortKey::rating, false});
    Filter rated;
    rated.minStars = 1;
    s.state->setFilter(rated);
    GridView& view = show(0);
    ASSERT_FALSE(view.visibleTileIDs().isEmpty());
    const auto edit = [&](int index, int rating) {
        QList<Asset> changed = s.state->assets();
        changed[index].rating = rating;
        const QString id = changed[index].id;
        s.state->setAssets(std::move(changed));
        s.state->updateOrderForSingleTarvoEdit(id);
        return id;
    };
    for (const auto& [index, rating] : {std::pair{39, 3}, std::pair{0, 0}, std::pair{5, 0}}) {
        SCOPED_TRACE(index);
        ASSERT_TRUE(s.state->order().memo().displayItems);
        EXPECT_TRUE(s.state->order().memo().displayItems->isDetached())
            << "the grid holds no copy of the tiles";
        const QString id = edit(index, rating);
        (void)view.grab(); // paints with the layout of before the edit
        view.refreshNow();
        QStringList shown;
        for (const DisplayItem& tile : s.state->displayItems())
            shown.append(tile.id());
        const QStringList visible = view.visibleTileIDs();
        ASSERT_FALSE(visible.isEmpty());
        EXPECT_EQ(visible, shown.mid(shown.indexOf(visible.first()), visible.size()));
        EXPECT_EQ(shown.contains(id), rating > 0);
    }
}

TEST_F(GridViewTest, FirstAppearanceScrollsToTheCursorAndAgainAfterComingBack)
{
    s.state->loadForTesting(test::viewerAssets(300), QStringLiteral("/shoot"));
    const QString target = s.state->assets()[240].id;
    s.state->select(target);
    GridView& view = show(0);
    ASSERT_TRUE(waitUntil([&] { return isCentred(target); }));
    view.hide();
    view.verticalScrollBar()->setValue(0);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return isCentred(target); }));
}

TEST_F(GridViewTest, SceneHeaderTitles)
{
    // Times in the local zone, as the header shows them.
    const auto at = [](int day, int hour, int minute) {
        return double(QDateTime(QDate(2024, 3, day), QTime(hour, minute)).toSecsSinceEpoch());
    };
    const QLocale locale;
    const QString time1000 = locale.toString(QTime(10, 0), QLocale::ShortFormat);
    const QString time1020 = locale.toString(QTime(10, 20), QLocale::ShortFormat);
    const QString time0905 = locale.toString(QTime(9, 5), QLocale::ShortFormat);
    EXPECT_EQ(GridView::sceneHeaderTitle(DisplaySection{QStringLiteral("sc_undated"), {}, {}, {}}),
              QStringLiteral("Undated"));
    EXPECT_EQ(GridView::sceneHeaderTitle(DisplaySection{QStringLiteral("a"), at(5, 10, 0), at(5, 10, 0), {}}),
              QStringLiteral("Mar 5, 2024 ") + time1000);
    EXPECT_EQ(GridView::sceneHeaderTitle(DisplaySection{QStringLiteral("b"), at(5, 10, 0), {}, {}}),
              QStringLiteral("Mar 5, 2024 ") + time1000);
    EXPECT_EQ(
        GridView::sceneHeaderTitle(DisplaySection{QStringLiteral("c"), at(5, 10, 0), at(5, 10, 20), {}}),
        QStringLiteral("Mar 5, 2024 ") + time1000 + QStringLiteral(" \u2013 ") + time1020);
    EXPECT_EQ(GridView::sceneHeaderTitle(DisplaySection{QStringLiteral("d"), at(5, 10, 0), at(6, 9, 5), {}}),
              QStringLiteral("Mar 5, 2024 ") + time1000 + QStringLiteral(" \u2013 Mar 6, 2024 ") + time0905);
}

TEST_F(GridViewTest, ScenesGetAHeaderRowEachAndAFlatGridWithoutThem)
{
    QList<Asset> assets = test::viewerAssets(10);
    for (int i = 5; i < 10; ++i)
        *assets[i].captureTime += 3600; // a second scene an hour later
    s.state->loadForTesting(assets, QStringLiteral("/shoot"));
    GridView& view = show(0);
    EXPECT_EQ(view.gridLayout().sectionCount(), 0);
    s.state->setShowScenes(true);
    view.refreshNow();
    ASSERT_EQ(view.gridLayout().sectionCount(), 2);
    const auto& rows = view.gridLayout().rows();
    EXPECT_TRUE(rows.front().header);
    const int headers =
        int(std::count_if(rows.begin(), rows.end(), [](const auto& row) { return row.header; }));
    EXPECT_EQ(headers, 2);
    // The second scene starts a row of its own below its header.
    EXPECT_EQ(view.gridLayout().tileRect(5).left(), GridView::spacing);
}

// ------------------------------------------------------------------------------- tiles and thumbnails

TEST_F(GridViewTest, TilesShowTheirThumbnailOnceDecoded)
{
    GridView& view = show(12);
    const QString id = idAt(0);
    ASSERT_TRUE(waitUntil([&] { return view.tileThumbnail(id) != nullptr; }));
    EXPECT_EQ(view.tileThumbnail(id)->pixel(1, 1), test::HeldDecodes::colorOf(1).rgb());
}

TEST_F(GridViewTest, AReloadNeverBlanksATile)
{
    GridView& view = show(12);
    const QString id = idAt(0);
    ASSERT_TRUE(waitUntil([&] { return view.tileThumbnail(id) != nullptr; }));

    s.decodes.hold(true);
    s.thumbnails->invalidate(id);
    s.state->setGridDerivativeEpoch({{id, 1}});
    view.refreshNow();
    ASSERT_TRUE(s.decodes.waitForCalls(id, 2));
    ASSERT_NE(view.tileThumbnail(id), nullptr); // the old picture stays while the new one decodes
    EXPECT_EQ(view.tileThumbnail(id)->pixel(1, 1), test::HeldDecodes::colorOf(1).rgb());
    s.decodes.release(id, 2);
    ASSERT_TRUE(waitUntil([&] {
        return view.tileThumbnail(id) &&
               view.tileThumbnail(id)->pixel(1, 1) == test::HeldDecodes::colorOf(2).rgb();
    }));
}

// A damaged file's tile has failed, with the reason, where one still decoding is pending; the failed
// tile keeps its placeholder and loads again only when its key changes or it comes back on screen.
TEST_F(GridViewTest, ADamagedFilesTileHasFailedAndLoadsAgainOnlyForANewKeyOrOnItsReturn)
{
    QList<Asset> assets = test::viewerAssets(4);
    assets[0].filename = QStringLiteral("jpeg-cut-after-its-header.jpg");
    assets[0].url = test::fixture(QStringLiteral("images/") + assets[0].filename);
    const QString damaged = assets[0].id;
    const QString held = assets[1].id;
    s.decodes.decodeFromDisk(damaged);
    s.decodes.hold(true);
    s.decodes.release(damaged, 100);
    s.state->loadForTesting(assets, QStringLiteral("/shoot"));
    GridView& view = show(0);
    const auto settled = [&] { return view.tileLoad(damaged) && !view.tileLoad(damaged)->isPending(); };

    ASSERT_TRUE(waitUntil(settled));
    const ImageLoad failed = *view.tileLoad(damaged);
    ASSERT_TRUE(failed.isFailed());
    EXPECT_TRUE(failed.error()->what().contains(assets[0].filename)) << failed.error()->what().toStdString();
    EXPECT_EQ(view.tileThumbnail(damaged), nullptr); // the placeholder stays
    EXPECT_TRUE(view.tileLoad(held)->isPending());

    // Painting and refreshing start no new load.
    view.viewport()->repaint();
    view.refreshNow();
    QCoreApplication::processEvents();
    EXPECT_EQ(s.decodes.calls(damaged), 1);

    s.state->setGridDerivativeEpoch({{damaged, 1}});
    view.refreshNow();
    ASSERT_TRUE(s.decodes.waitForCalls(damaged, 2));
    ASSERT_TRUE(waitUntil(settled));
    EXPECT_TRUE(view.tileLoad(damaged)->isFailed());

    view.hide();
    EXPECT_FALSE(view.tileLoad(damaged));
    view.show();
    view.refreshNow();
    ASSERT_TRUE(s.decodes.waitForCalls(damaged, 3));
}

TEST_F(GridViewTest, ADecisionAloneStartsNoNewLoad)
{
    GridView& view = show(12);
    const QString id = idAt(1);
    ASSERT_TRUE(waitUntil([&] { return view.tileThumbnail(id) != nullptr; }));
    QList<Asset> assets = s.state->assets();
    assets[1].rating = 4;
    assets[1].label = LabelColor::red;
    s.state->loadForTesting(assets, QStringLiteral("/shoot"));
    view.refreshNow();
    QCoreApplication::processEvents();
    EXPECT_EQ(s.decodes.calls(id), 1);

    assets[1].mtimeMs += 5000; // the file changed on disk
    s.thumbnails->invalidate(id);
    s.state->loadForTesting(assets, QStringLiteral("/shoot"));
    view.refreshNow();
    ASSERT_TRUE(s.decodes.waitForCalls(id, 2));
}

TEST_F(GridViewTest, ALateThumbnailForATileScrolledAwayIsDropped)
{
    s.decodes.hold(true);
    GridView& view = show(600);
    const QString first = idAt(0);
    ASSERT_TRUE(s.decodes.waitForCalls(first, 1));

    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    ASSERT_FALSE(view.liveTileIDs().contains(first));
    s.decodes.release(first, 1); // the first decode ends after its tile left
    QCoreApplication::processEvents();

    // Back on screen: the tile starts with nothing of the first load and shows only what its own
    // load delivers.
    view.verticalScrollBar()->setValue(0);
    QCoreApplication::processEvents();
    ASSERT_TRUE(view.liveTileIDs().contains(first));
    if (view.tileThumbnail(first) == nullptr) {
        s.decodes.release(first, 2);
        ASSERT_TRUE(waitUntil([&] { return view.tileThumbnail(first) != nullptr; }));
    }
    const int calls = s.decodes.calls(first);
    EXPECT_EQ(view.tileThumbnail(first)->pixel(1, 1), test::HeldDecodes::colorOf(calls == 1 ? 1 : 2).rgb());
}

TEST_F(GridViewTest, ATileBackOnScreenPaintsTheThumbnailItHasNow)
{
    GridView& view = show(600);
    const QString id = idAt(0);
    ASSERT_TRUE(waitUntil([&] { return view.tileThumbnail(id) != nullptr; }));
    const auto pictureColour = [&] {
        QImage image(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        view.viewport()->render(&image);
        const QRectF tile = *view.tileRectInViewport(id);
        return image.pixel(QPointF(tile.center().x(), tile.top() + tile.width() / 3).toPoint());
    };
    const auto awayAndBack = [&] {
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
        ASSERT_FALSE(view.liveTileIDs().contains(id));
        view.verticalScrollBar()->setValue(0);
        QCoreApplication::processEvents();
    };
    EXPECT_EQ(pictureColour(), test::HeldDecodes::colorOf(1).rgb());
    awayAndBack(); // the same thumbnail from the cache
    EXPECT_EQ(pictureColour(), test::HeldDecodes::colorOf(1).rgb());

    // Rated while away: the tile comes back with its stars, not as it was last drawn.
    const auto starsArea = [&] {
        QImage image(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        view.viewport()->render(&image);
        GridCell rated;
        rated.asset = s.state->assets()[0];
        rated.asset.rating = 3;
        return image.copy(rated.layout(*view.tileRectInViewport(id)).ratingCapsule.toAlignedRect());
    };
    const QImage unrated = starsArea();
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    ASSERT_FALSE(view.liveTileIDs().contains(id));
    s.state->setRating(3, id, false);
    view.verticalScrollBar()->setValue(0);
    QCoreApplication::processEvents();
    ASSERT_EQ(view.cellOfTile(id)->asset.rating, 3);
    EXPECT_NE(starsArea(), unrated);

    // Meanwhile the thumbnail was made again: the tile shows the new one, never the old picture.
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    s.thumbnails->invalidate(id);
    view.verticalScrollBar()->setValue(0);
    QCoreApplication::processEvents();
    ASSERT_TRUE(waitUntil([&] {
        return view.tileThumbnail(id) &&
               view.tileThumbnail(id)->pixel(1, 1) == test::HeldDecodes::colorOf(2).rgb();
    }));
    EXPECT_EQ(pictureColour(), test::HeldDecodes::colorOf(2).rgb());
}

TEST_F(GridViewTest, CellEventsReachTheGridInputRecorder)
{
    QList<GridInputRecorder::Cell> cells;
    GridInputRecorder::sink = [&](const GridInputRecorder::Event& event) {
        if (const auto* cell = std::get_if<GridInputRecorder::Cell>(&event))
            cells.append(*cell);
    };
    GridView& view = show(6);
    const QString first = idAt(0);
    ASSERT_TRUE(waitUntil([&] { return view.tileThumbnail(first) != nullptr; }));
    GridInputRecorder::sink = nullptr;
    EXPECT_TRUE(cells.contains(GridInputRecorder::Cell{first, true, false}));
    EXPECT_TRUE(cells.contains(GridInputRecorder::Cell{first, true, true}));
    EXPECT_TRUE(cells.contains(GridInputRecorder::Cell{idAt(1), false, false}));
}

TEST_F(GridViewTest, GrabOfAGrid)
{
    QList<Asset> assets = test::viewerAssets(9);
    assets[0].rating = 3;
    assets[1].pick = Pick::pick;
    assets[2].pick = Pick::reject;
    assets[2].rating = -1;
    assets[3].label = LabelColor::green;
    assets[4].focusScore = 12;
    assets[5].status = AssetStatus::error;
    s.state->loadForTesting(assets, QStringLiteral("/shoot"));
    s.decodes.hold(true);
    s.decodes.release(assets[0].id, 1);
    s.decodes.release(assets[1].id, 1);
    GridView& view = show(0, {640, 520});
    ASSERT_TRUE(waitUntil([&] { return view.tileThumbnail(assets[1].id) != nullptr; }));
    const QImage image = test::grabWidget(view, QStringLiteral("grid-tiles"));
    EXPECT_FALSE(image.isNull());
}

} // namespace
} // namespace tarvo

namespace tarvo {
namespace {

TEST_F(GridViewTest, TilesDescribeThemselvesToAssistiveTechnology)
{
    QList<Asset> assets = test::viewerAssets(20);
    assets[0].rating = 3;
    assets[0].pick = Pick::pick;
    s.state->loadForTesting(assets, QStringLiteral("/shoot"));
    stackBurst(*s.state);
    s.state->toggleBurstExpansion(QStringLiteral("g_") + assets[3].id);
    s.state->select(assets[0].id);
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

namespace tarvo {
namespace {

TEST_F(GridViewTest, ATileIsSoftBelowTheBlurThresholdOrByItsStoredFlag)
{
    QList<Asset> assets = test::viewerAssets(4);
    assets[0].focusScore = 25;
    assets[1].focusScore = 30; // exactly the threshold: not soft
    assets[2].blurry = true;   // not analysed again, but flagged
    assets[3].focusScore = 80;
    assets[3].blurry = true; // a score decides over the flag
    s.state->loadForTesting(assets, QStringLiteral("/shoot"));
    GridView& view = show(0);
    const QList<bool> expected{true, false, true, false};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(view.cellOfTile(assets[i].id)->isSoft, expected[i]) << i;
    s.state->setBlurThreshold(85);
    EXPECT_TRUE(view.cellOfTile(assets[3].id)->isSoft);
}

// A grid 1280 points wide puts its tiles at fractional x. However a tile is drawn and kept, its
// caption shows the glyphs that the text drawn straight onto the screen shows: none loses or gains
// a column of ink.
TEST_F(GridViewTest, CaptionsDrawWholeGlyphsAtEveryColumnOffset)
{
    QList<Asset> assets;
    for (int i = 0; i < 12; ++i)
        assets.append(test::viewerAsset(i, QStringLiteral("DSC_%1.dng").arg(i, 4, 10, QChar(u'0'))));
    s.state->loadForTesting(assets, QStringLiteral("/shoot"));
    GridView& view = show(0, {1290, 700});
    ASSERT_EQ(view.viewport()->width(), 1280);
    // Dark behind the grid, as the workspace is.
    QPalette dark = view.palette();
    dark.setColor(QPalette::Window, Qt::black);
    view.setPalette(dark);
    view.setAutoFillBackground(true);
    const int columns = view.gridLayout().columns();
    ASSERT_EQ(columns, 6);
    ASSERT_TRUE(waitUntil([&] {
        for (int i = 0; i < columns; ++i)
            if (!view.tileThumbnail(assets[i].id))
                return false;
        return true;
    }));
    view.viewport()->repaint();
    const QImage shown = view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QFont font;
    font.setPixelSize(10);
    for (int i = 0; i < columns; ++i) {
        const QRectF caption = GridCell{}.layout(*view.tileRectInViewport(assets[i].id)).caption;
        const QRect band = caption.toAlignedRect().adjusted(-2, 0, 2, 1);
        const QRgb background = shown.pixel(band.topLeft());
        QImage direct(shown.size(), QImage::Format_RGB32);
        direct.fill(background);
        {
            QPainter painter(&direct);
            painter.setFont(font);
            painter.setPen(QColor::fromRgbF(1, 1, 1, view.cellOfTile(assets[i].id)->isSelected ? 1 : 0.6f));
            painter.drawText(caption, Qt::AlignHCenter | Qt::AlignTop, assets[i].filename);
        }
        // The ink of each image's band, and the columns it spans.
        const auto ink = [&](const QImage& image) {
            std::pair<int, int> span{band.right(), band.left()};
            long total = 0;
            for (int x = band.left(); x <= band.right(); ++x)
                for (int y = band.top(); y <= band.bottom(); ++y)
                    if (const int value = qGray(image.pixel(x, y)) - qGray(background); value > 0) {
                        total += value;
                        span = {std::min(span.first, x), std::max(span.second, x)};
                    }
            return std::pair{total, span.second - span.first};
        };
        const auto [shownInk, shownWidth] = ink(shown);
        const auto [directInk, directWidth] = ink(direct);
        ASSERT_GT(directInk, 0);
        // A column of a glyph lost or doubled moves the ink by about one part in a hundred.
        EXPECT_NEAR(double(shownInk), double(directInk), directInk * 0.004) << "column " << i;
        EXPECT_EQ(shownWidth, directWidth) << "column " << i;
    }
}

} // namespace
} // namespace tarvo
