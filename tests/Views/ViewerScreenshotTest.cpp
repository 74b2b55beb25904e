// The three viewers over a real folder: camera files with photo-like previews and capture metadata
// are scanned, indexed and shown in the grid, the loupe and compare, each painted as the window
// shows it. Set TARVO_GRAB_DIR to keep the pictures.

#include "Analysis/SyntheticScene.h"
#include "RAW/DngFixture.h"
#include "State/LoupeCommand.h"
#include "Views/ChromeInkMonitor.h"
#include "Views/CompareTopBar.h"
#include "Views/CompareView.h"
#include "Views/DesignSystem.h"
#include "Views/GridView.h"
#include "Views/Loupe/ZoomableImageView.h"
#include "Views/LoupeOverlayModel.h"
#include "Views/LoupeTopBar.h"
#include "Views/LoupeView.h"
#include "Views/OpenedShootTest.h"
#include "Views/ViewTestSupport.h"
#include "Views/ViewerTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QPainter>

namespace tarvo {
namespace {

using test::waitUntil;

// Fourteen camera files of a shoot: landscape and portrait frames, metadata, a few shot in a burst.
void writeShoot(const QString& folder)
{
    // The values vary by index and repeat on each run. Frames 3, 8 and 13 are portrait, ISO cycles
    // through 100, 200, 400 and 800, and the aperture through 28/10, 32/10 and 36/10.
    for (int i = 0; i < 14; ++i) {
        test::DngSpec spec;
        const bool portrait = i % 5 == 3;
        spec.preview =
            test::photoScene(portrait ? 1200 : 1800, portrait ? 1800 : 1200, unsigned(i * 7 + 3)).image;
        spec.make = QStringLiteral("Tarvo");
        spec.model = QStringLiteral("Fixture One");
        spec.iso = 100 << (i % 4);
        spec.fNumber = std::pair<quint32, quint32>{28 + 4 * (i % 3), 10};
        spec.exposureTime = std::pair<quint32, quint32>{1, 250};
        spec.focalLength = std::pair<quint32, quint32>{50, 1};
        spec.lensModel = QStringLiteral("50mm F1.8");
        // Six frames share a minute and lie one second apart: frames 0 to 5 run from 10:10:00 to
        // 10:10:05, frame 6 follows at 10:11:06, and frame 13 ends at 10:12:13.
        spec.dateTimeOriginal = QStringLiteral("2024:05:17 10:%1:%2")
                                    .arg(10 + i / 6, 2, 10, QChar(u'0'))
                                    .arg(i % 60, 2, 10, QChar(u'0'));
        // A failed write ends this helper only; SetUp still goes on to open the folder.
        ASSERT_TRUE(test::writeFile(QDir(folder).filePath(QStringLiteral("DSC_%1.DNG").arg(4100 + i)),
                                    test::makeDng(spec)));
    }
}

class ViewerScreenshotTest : public test::OpenedShootTest {
protected:
    void SetUp() override
    {
        OpenedShootTest::SetUp();
        writeShoot(shoot.path());
        // The files must be on disk before the shoot is opened, and 14 has to match the number
        // writeShoot makes.
        openShoot(14);
    }
};

TEST_F(ViewerScreenshotTest, GridLoupeAndCompareShowThePhotos)
{
    // Some decisions, so the tiles carry their badges.
    const QList<Asset> photos = state->assets();
    // photos was copied before these decisions and does not follow them; the test uses only its
    // ids from here on.
    state->culling().setRating(4, photos[1].id, false);
    state->culling().setPick(Pick::pick, photos[2].id, false);
    state->culling().setLabel(LabelColor::blue, photos[3].id, false);
    state->culling().setPick(Pick::reject, photos[5].id, false);
    state->navigation().select(photos[0].id);

    // Declared outside the blocks, so each viewer, a stack object parented to the window, is
    // destroyed first and detaches itself. The window would otherwise delete it a second time.
    test::Workspace window;
    {
        GridView grid(*state);
        grid.setParent(&window);
        window.fill(&grid);
        window.show();
        // The size check matters, because all_of is true for an empty list and the wait would end
        // before any tile exists.
        ASSERT_TRUE(waitUntil(
            [&] {
                const QStringList live = grid.liveTileIDs();
                return live.size() == 14 && std::all_of(live.begin(), live.end(), [&](const QString& id) {
                           return grid.tileThumbnail(id);
                       });
            },
            60'000));
        const QImage shot = test::grabWidget(window, QStringLiteral("viewer-grid"));
        // A tile shows its photo, not the empty frame.
        const QRectF tile = *grid.tileRectInViewport(photos[0].id);
        // The tile's viewport position is used directly as a window pixel, so the grid has to fill
        // the window from its top left corner.
        const QColor middle = shot.pixelColor(tile.center().toPoint() - QPoint(0, 10));
        EXPECT_NE(middle.rgb(), Theme::panelBG().rgb());
        window.hide();
    }

    {
        // The view and the bar below hold pointers to these two, which are declared first so that
        // they outlive both.
        LoupeOverlayModel overlays;
        ChromeInkMonitor ink;
        state->setShowInfo(true);
        state->navigation().select(photos[3].id);
        state->setView(ViewMode::loupe);
        LoupeView loupe(*state, &overlays, &ink, &window);
        window.fill(&loupe);
        // Created after the loupe, so as a later sibling it is stacked on top of it.
        LoupeTopBar bar(*state, &overlays, &window);
        bar.setInkSource(&ink);
        bar.setGeometry(0, 0, window.width(), 80);
        window.show();
        overlays.handle(LoupeCommand::of(LoupeCommand::Kind::toggleHistogram));
        ASSERT_TRUE(
            waitUntil([&] { return !loupe.canvas()->coordinator().displayedImage().isNull(); }, 60'000));
        // The histogram gets its own wait, since a displayed image does not mean that its counts
        // have arrived.
        ASSERT_TRUE(waitUntil([&] { return overlays.histogram().lumaPeak() > 1; }, 60'000));
        QCoreApplication::processEvents(); // the chrome settles around its content
        const QImage shot = test::grabWidget(window, QStringLiteral("viewer-loupe"));
        EXPECT_NE(shot.pixelColor(window.rect().center()).rgb(), Theme::panelBG().rgb());
        window.hide();
    }

    {
        // The pair is put into the state before the view that reads it is built.
        state->setCompare(
            CompareState{photos[6].id, photos[7].id, CompareState::Pane::right, ViewMode::loupe});
        CompareView compare(*state, &window);
        window.fill(&compare);
        CompareTopBar bar(*state, &window);
        bar.setInkSource(compare.leftChromeInk());
        bar.setGeometry(0, 0, window.width(), 90);
        window.show();
        // Both panes must have their image; a grab after the first alone could catch the other one
        // empty.
        ASSERT_TRUE(waitUntil(
            [&] {
                return !compare.leftPane()->canvas()->coordinator().displayedImage().isNull() &&
                       !compare.rightPane()->canvas()->coordinator().displayedImage().isNull();
            },
            60'000));
        const QImage shot = test::grabWidget(window, QStringLiteral("viewer-compare"));
        // One probe in the middle of each half, so a single blank pane fails the test.
        EXPECT_NE(shot.pixelColor(window.width() / 4, window.height() / 2).rgb(), Theme::panelBG().rgb());
        EXPECT_NE(shot.pixelColor(3 * window.width() / 4, window.height() / 2).rgb(), Theme::panelBG().rgb());
    }
}

} // namespace
} // namespace tarvo
