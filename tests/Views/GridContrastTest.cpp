// The grid's file names and scene headers read over the workspace backdrop of a bright, saturated
// shoot (a blue sky): a shoot of such photos is opened and indexed, the grid is laid over the
// backdrop made from its first photo as the window lays them, and the contrast of every caption
// and header text is measured from the rendered pixels against the ground right behind it. Set
// TARVO_GRAB_DIR to keep the picture.

#include "ContrastMeasure.h"
#include "Views/GridView.h"
#include "Views/GridViewLayout.h"
#include "Views/OpenedShootTest.h"
#include "Views/ViewTestSupport.h"
#include "Views/WorkspaceBackdrop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>

namespace tarvo {
namespace {

using test::waitUntil;

constexpr int photoCount = 8;

// A clear sky: deep blue at the top, paler and brighter towards the horizon.
QImage skyPhoto(int shade)
{
    QImage picture(1200, 800, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        const double t = double(y) / picture.height();
        const QColor colour(int(60 + 110 * t) + shade, int(140 + 80 * t), std::min(int(235 + 20 * t), 255));
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, colour.rgb());
    }
    return picture;
}

class GridContrastTest : public test::OpenedShootTest {
protected:
    void SetUp() override
    {
        OpenedShootTest::SetUp();
        for (int n = 0; n < photoCount; ++n)
            ASSERT_TRUE(skyPhoto(n).save(
                QDir(shoot.path())
                    .filePath(QStringLiteral("IMG_%1.jpg").arg(n + 1, 4, 10, QLatin1Char('0')))));
        openShoot(photoCount);
    }
};

TEST_F(GridContrastTest, CaptionsAndSceneHeadersReadOverABrightSkyBackdrop)
{
    state->setShowScenes(true);
    test::Workspace window;
    WorkspaceBackdrop backdrop(&window);
    window.fill(&backdrop);
    GridView grid(*state, &window);
    window.fill(&grid);
    state->navigation().select(state->assets().first().id);
    backdrop.setSelectedAsset(state->selected());
    window.show();
    grid.refreshNow();
    // The backdrop shows the sky and every tile on screen its thumbnail.
    ASSERT_TRUE(waitUntil(
        [&] {
            const QStringList tiles = grid.visibleTileIDs();
            return backdrop.fieldImage().has_value() && tiles.size() == photoCount &&
                   std::all_of(tiles.begin(), tiles.end(),
                               [&](const QString& id) { return grid.tileThumbnail(id) != nullptr; });
        },
        60'000));
    QCoreApplication::processEvents();
    const QImage shot = test::grabWidget(window, QStringLiteral("grid-contrast-sky"));
    const QPoint viewport = grid.viewport()->mapTo(&window, QPoint(0, 0));
    const auto inWindow = [&](const QRectF& rect) { return rect.toAlignedRect().translated(viewport); };

    // The backdrop between the tiles is as bright and blue as the sky it comes from.
    const QRgb between = shot.pixel(window.width() - 4, window.height() - 4);
    EXPECT_GT(test::relativeLuminance(between), 0.2) << QColor(between).name().toStdString();
    EXPECT_GT(qBlue(between), qRed(between) + 40) << QColor(between).name().toStdString();

    struct Item {
        QString what;
        QRect region;
    };
    QList<Item> items;
    for (const QString& id : grid.visibleTileIDs()) {
        const std::optional<GridCell> cell = grid.cellOfTile(id);
        const std::optional<QRectF> tile = grid.tileRectInViewport(id);
        ASSERT_TRUE(cell && tile);
        items.append({cell->asset.filename, inWindow(cell->captionTextRect(*tile))});
    }
    int headers = 0;
    for (const GridViewLayout::Row& row : grid.gridLayout().rows())
        if (row.header) {
            const GridView::HeaderTexts texts = grid.headerTexts(row.section);
            items.append({QStringLiteral("header ") + texts.title, inWindow(texts.titleRect)});
            items.append({QStringLiteral("header ") + texts.count, inWindow(texts.countRect)});
            ++headers;
        }
    EXPECT_GE(headers, 1) << "no scene header to measure";
    ASSERT_GE(items.size(), photoCount + 2);
    for (const Item& item : items) {
        const test::Contrast measured = test::measureContrast(shot, item.region);
        EXPECT_GE(measured.ratio, 4.5)
            << item.what.toStdString() << ": " << measured.describe().toStdString();
    }
}

} // namespace
} // namespace tarvo
