// The grid's tiles: their thumbnails as they are decoded, fail and load again, and the tiles an
// edit changes.

#include "GridViewTestSupport.h"

#include <QImage>
#include <QPainter>
#include <QSignalSpy>

namespace tarvo {
namespace {

using test::GridViewTest;
using test::stackBurst;
using test::waitUntil;

// One photo's new decision moves it, or lets it leave the order, before the grid's deferred
// refresh: the grid reads the state's tiles where they stand, so the state edits its only copy,
// and a paint in between draws within the tiles there are.
TEST_F(GridViewTest, OnePhotosEditChangesTheStatesOnlyTilesAndPaintsBeforeTheRefresh)
{
    QList<Asset> assets = test::viewerAssets(40);
    for (int i = 0; i < assets.size(); ++i)
        assets[i].rating = 1 + i % 3;
    s.state->showPhotos(assets, QStringLiteral("/shoot"));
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
    s.state->showPhotos(assets, QStringLiteral("/shoot"));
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
    s.state->showPhotos(assets, QStringLiteral("/shoot"));
    view.refreshNow();
    QCoreApplication::processEvents();
    EXPECT_EQ(s.decodes.calls(id), 1);

    assets[1].mtimeMs += 5000; // the file changed on disk
    s.thumbnails->invalidate(id);
    s.state->showPhotos(assets, QStringLiteral("/shoot"));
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
    s.state->culling().setRating(3, id, false);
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

} // namespace
} // namespace tarvo
