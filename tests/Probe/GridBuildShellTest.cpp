// The grid-build benchmark's window content over a small shoot: the toolbar, the real grid and the
// corner label, with the grid's tiles and the thumbnail cache's decodes feeding the armed probe.

#include "Indexer/InteractionMonitor.h"
#include "Probe/GridBuildProbe.h"
#include "Probe/LazyGridInstrumentationShell.h"
#include "Scan/Scanner.h"
#include "State/AppState.h"
#include "State/ExportController.h"
#include "State/SettingsController.h"
#include "Views/GridView.h"
#include "Views/ViewTestSupport.h"
#include "support/AppStateHarness.h"
#include "support/TestSupport.h"

#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(GridBuildShell, TheTilesOnScreenAndTheirThumbnailsMakeTheGridInteractive)
{
    const QTemporaryDir shoot;
    ASSERT_TRUE(shoot.isValid());
    for (int i = 0; i < 30; ++i) {
        QImage image(400, 300, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((i * 23) % 360, 160, 210));
        ASSERT_TRUE(image.save(shoot.filePath(QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')))));
    }
    auto scanned = Scanner::scanFolder(shoot.path());
    ASSERT_TRUE(scanned && scanned->size() == 30);
    const auto made = test::AppStateHarness::make(InteractionMonitor::shared(), {.withCatalogue = false});
    AppState& state = *made;
    state.showPhotos(*scanned, shoot.path());

    GridBuildProbe::setExitProcessOnComplete(false);
    GridBuildProbe::armProcessStart();
    GridBuildProbe::noteWarmAssetsIfArmed(*scanned);
    {
        LazyGridInstrumentationShell shell(state, SettingsController::shared(), ExportController::shared());
        shell.resize(1280, 800);
        shell.show();
        ASSERT_TRUE(test::waitUntil([] { return GridBuildProbe::interactiveFinished(); }, 60'000));
        // Only the tiles in view exist: the window shows a few rows of the thirty photos.
        const QStringList live = shell.grid().liveTileIDs();
        EXPECT_GE(live.size(), 4);
        EXPECT_LT(live.size(), 30);
        EXPECT_EQ(state.gridColumnCount(), 6); // (1280 - 12) / 192
        EXPECT_EQ(shell.cornerLabel().text(), QStringLiteral("Lazy instrumented"));
        ASSERT_TRUE(test::waitUntil(
            [&] {
                return std::all_of(live.begin(), live.end(),
                                   [&](const QString& id) { return shell.grid().tileThumbnail(id); });
            },
            60'000));
        test::grabWidget(shell, QStringLiteral("grid-build-shell"));
    }
    ASSERT_TRUE(test::waitUntil([] { return GridBuildProbe::fullPhaseFinished(); }));
    QThreadPool::globalInstance()->waitForDone();
}

} // namespace
} // namespace tarvo
