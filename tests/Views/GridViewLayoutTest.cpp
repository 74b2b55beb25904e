// The grid's layout: its columns, the tiles that exist, its scrolling, its empty states and its
// scene headers.

#include "GridViewTestSupport.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

namespace tarvo {
namespace {

using test::GridViewTest;
using test::stackBurst;
using test::waitUntil;

// The expected counts step up at 204, 396, 588 and 780, that is at 12 + 192n for n columns. Just
// below a step the lower count holds: 587.9 gives 2 and 588 gives 3. Below the first step the
// count stays at 1 instead of falling to 0.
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
    // The spy is created after the loop, so it counts only what follows. The last case left 3
    // columns, and 600 is still short of the 780 needed for 4.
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
    // The layout accounts for the whole shoot, though only a few tiles are live; the scroll range
    // can then cover photos that have no tile yet.
    EXPECT_EQ(view.gridLayout().tileCount(), 10'000);

    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    const QStringList atEnd = view.liveTileIDs();
    EXPECT_LT(atEnd.size(), 40);
    EXPECT_TRUE(atEnd.contains(idAt(9'999)));
    EXPECT_FALSE(atEnd.contains(idAt(0)));
    // The thumbnail arrives asynchronously, so the test waits for it. Only after a decode has
    // finished does the thread check below mean anything.
    ASSERT_TRUE(waitUntil([&] { return view.tileThumbnail(idAt(9'999)) != nullptr; }));
    EXPECT_FALSE(s.decodes.ranOnGuiThread()); // thumbnails are decoded off the GUI thread
}

// The bar stays in place so that the columns never jump, but with nothing to scroll a handle would
// fill its whole track.
TEST_F(GridViewTest, TheScrollIndicatorShowsAHandleOnlyWhenThereIsSomethingToScroll)
{
    // Rendering with DrawChildren alone leaves out the window background, so pixels the bar
    // doesn't paint stay transparent. Any alpha above 0 therefore counts as ink.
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

    // The first grid is destroyed before another is shown, so `few` must not be used from here on.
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
    // Refreshing at once applies the scanning flag without waiting for the event loop.
    view.refreshNow();
    EXPECT_EQ(view.content(), GridView::Content::scanning);
    EXPECT_TRUE(view.scanningMessage()->isVisibleTo(&view));
    EXPECT_EQ(view.scanningMessage()->text(), QStringLiteral("Scanning folder…"));
    s.state->setIsScanning(false);

    // Photos that a filter hides; "Clear filter" brings them back.
    s.state->showPhotos(test::viewerAssets(5), QStringLiteral("/shoot"));
    // Two separate restrictions are set so that the button has to clear both; resetting just one
    // would fail the checks at the end.
    s.state->setKeepersOnly(true);
    s.state->setFilter(Filter(5, false)); // five stars only: none has them
    // The filtered order is not ready as soon as the filter is set, so the test waits for the
    // content to change. The same holds after the button is clicked.
    ASSERT_TRUE(waitUntil([&] { return view.content() == GridView::Content::empty; }));
    EXPECT_EQ(view.emptyMessage()->text(), QStringLiteral("No photos match the filter"));
    ASSERT_TRUE(view.clearFilterButton()->isVisibleTo(&view));
    QTest::mouseClick(view.clearFilterButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return view.content() == GridView::Content::grid; }));
    EXPECT_FALSE(s.state->keepersOnly());
    EXPECT_EQ(s.state->filter(), Filter());
}

TEST_F(GridViewTest, ScrollingFollowsAnEditOnlyInTheGrid)
{
    show(300);
    s.state->setView(ViewMode::loupe);
    QCoreApplication::processEvents();
    const int before = scroll();
    // A grid click as origin would by itself keep the grid from scrolling, so an unchanged
    // position proves little. The suppression still being set afterwards is what shows that the
    // grid did not act on the selection while the loupe was open.
    s.state->navigation().select(s.state->assets()[200].id, SelectionOrigin::gridClick);
    // The second pass runs events that the first one may have queued, so a late scroll would still
    // be caught.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(scroll(), before);
    EXPECT_TRUE(grid->scrollFollowSuppressed()); // left alone while the loupe is shown
}

TEST_F(GridViewTest, FirstAppearanceScrollsToTheCursorAndAgainAfterComingBack)
{
    // Photos and cursor are in place before the grid exists, so the first centring has to come
    // from its appearance and not from a selection change.
    s.state->showPhotos(test::viewerAssets(300), QStringLiteral("/shoot"));
    const QString target = s.state->assets()[240].id;
    s.state->navigation().select(target);
    GridView& view = show(0);
    ASSERT_TRUE(waitUntil([&] { return isCentred(target); }));
    view.hide();
    // Moving to the top while hidden discards the old position. Without this the final wait would
    // pass even if showing the grid again did nothing.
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
    // Times are formatted with the default locale, so the expected strings match on machines with
    // 12-hour or 24-hour clocks. The dates are expected in one fixed English form.
    const QLocale locale;
    const QString time1000 = locale.toString(QTime(10, 0), QLocale::ShortFormat);
    const QString time1020 = locale.toString(QTime(10, 20), QLocale::ShortFormat);
    const QString time0905 = locale.toString(QTime(9, 5), QLocale::ShortFormat);
    // A section without a start time has no date to show, so its title falls back to a fixed word.
    EXPECT_EQ(GridView::sceneHeaderTitle(DisplaySection{QStringLiteral("sc_undated"), {}, {}, {}}),
              QStringLiteral("Undated"));
    // An end equal to the start gives a single time, not a range from 10:00 to 10:00. A missing
    // end, tried next, gives the same title.
    EXPECT_EQ(GridView::sceneHeaderTitle(DisplaySection{QStringLiteral("a"), at(5, 10, 0), at(5, 10, 0), {}}),
              QStringLiteral("Mar 5, 2024 ") + time1000);
    EXPECT_EQ(GridView::sceneHeaderTitle(DisplaySection{QStringLiteral("b"), at(5, 10, 0), {}, {}}),
              QStringLiteral("Mar 5, 2024 ") + time1000);
    // Within one day the date appears once, followed by both times. When the end falls on the next
    // day, as in the last case, the second date is written out too.
    EXPECT_EQ(
        GridView::sceneHeaderTitle(DisplaySection{QStringLiteral("c"), at(5, 10, 0), at(5, 10, 20), {}}),
        QStringLiteral("Mar 5, 2024 ") + time1000 + QStringLiteral(" \u2013 ") + time1020);
    EXPECT_EQ(GridView::sceneHeaderTitle(DisplaySection{QStringLiteral("d"), at(5, 10, 0), at(6, 9, 5), {}}),
              QStringLiteral("Mar 5, 2024 ") + time1000 + QStringLiteral(" \u2013 Mar 6, 2024 ") + time0905);
}

TEST_F(GridViewTest, ScenesGetAHeaderRowEachAndAFlatGridWithoutThem)
{
    QList<Asset> assets = test::viewerAssets(10);
    // Photos 0 to 4 keep their times and 5 to 9 move an hour later, so index 5 is the first tile
    // of the second scene. That is why its left edge is compared with the grid's margin at the
    // end.
    for (int i = 5; i < 10; ++i)
        *assets[i].captureTime += 3600; // a second scene an hour later
    s.state->showPhotos(assets, QStringLiteral("/shoot"));
    GridView& view = show(0);
    // The time gap alone creates no sections; they appear once scenes are switched on.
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

} // namespace
} // namespace tarvo
