// The live probes as the viewers feed them: a click in the grid gives the grid input rows, moving
// through the shoot in the loupe gives the loupe rows. Photos are small JPEG files made here.

#include "Indexer/InteractionMonitor.h"
#include "Platform/LiveCSVSink.h"
#include "Platform/LoupeProbe.h"
#include "Probe/GridInputProbe.h"
#include "Scan/Scanner.h"
#include "State/AppState.h"
#include "State/GridInputRecorder.h"
#include "Views/ChromeInkMonitor.h"
#include "Views/GridView.h"
#include "Views/LoupeOverlayModel.h"
#include "Views/LoupeView.h"
#include "support/AppStateHarness.h"
#include "support/TestSupport.h"

#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace tarvo {
namespace {

// Flushes before reading, so that a polling test also sees rows the sink still holds.
QList<QByteArray> rowsOf(LiveCSVSink& sink, const QString& path)
{
    sink.flush();
    return test::liveCSVRows(path);
}

// Gives each test a state showing three small photos from a folder of its own. The CSV files go
// into a second folder, apart from the scanned one. state is declared last and so is destroyed
// first, while both folders still exist.
class ProbeViews : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(shoot.isValid() && files.isValid());
        const Qt::GlobalColor colours[] = {Qt::red, Qt::green, Qt::blue};
        for (int i = 0; i < 3; ++i) {
            QImage image(320, 240, QImage::Format_RGB32);
            image.fill(colours[i]);
            ASSERT_TRUE(image.save(shoot.filePath(QStringLiteral("photo%1.jpg").arg(i)), "JPEG"));
        }
        auto scanned = Scanner::scanFolder(shoot.path());
        ASSERT_TRUE(scanned && scanned->size() == 3);
        state = test::AppStateHarness::make(InteractionMonitor::shared(), {.withCatalogue = false});
        state->showPhotos(*scanned, shoot.path());
    }
    // Positions count in the applied order, the one the viewers page through, which need not be
    // the order of the scan.
    QString idAt(int position) const { return state->applied().items.at(position).id; }

    QTemporaryDir shoot;
    QTemporaryDir files;
    std::unique_ptr<AppState> state;
};

TEST_F(ProbeViews, AClickOnAGridCellWritesInputModelAndPaintRows)
{
    const QString path = files.filePath(QStringLiteral("grid.csv"));
    auto sink = std::make_shared<LiveCSVSink>(path, QStringLiteral("GRID_INPUT_PROBE"), 3, 2048);
    GridInputProbe probe(sink);
    // The recorder's hook is static and the lambda refers to the local probe, so the hook is
    // cleared at the end of the test, before the probe goes.
    GridInputRecorder::sink = [&](const GridInputRecorder::Event& event) { probe.handle(event); };

    GridView grid(*state);
    grid.resize(900, 600);
    grid.show();
    const QString target = idAt(2);
    // The click needs a tile that is already laid out, since its rectangle is dereferenced below.
    // Waiting for the thumbnail too keeps its loading out of the steps that follow the click.
    ASSERT_TRUE(test::waitUntil([&] { return grid.tileRectInViewport(target) && grid.tileThumbnail(target); },
                                60'000));
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {},
                      grid.tileRectInViewport(target)->center().toPoint());

    // The whole file must equal these three rows in this order, so an extra or repeated row fails
    // as well. The model and paint rows end in an empty third field.
    const QList<QByteArray> expected{"input," + target.toUtf8() + ",click", "model," + target.toUtf8() + ",",
                                     "paint," + target.toUtf8() + ","};
    // The rows may arrive after mouseClick returns, hence the polling; a file with just some of
    // them is simply read again.
    EXPECT_TRUE(test::waitUntil([&] { return rowsOf(*sink, path) == expected; }, 60'000))
        << rowsOf(*sink, path).join('\n').constData();
    GridInputRecorder::sink = nullptr;
}

// The position of the first row that starts with `prefix`, after `from`; -1 when there is none.
qsizetype rowIndex(const QList<QByteArray>& rows, const QByteArray& prefix, qsizetype from = 0)
{
    // A start of -1, the answer for a row not found, is raised to 0. Searches can therefore be
    // chained without a check between them, as long as the caller tests the earlier results.
    for (qsizetype i = std::max<qsizetype>(from, 0); i < rows.size(); ++i)
        if (rows[i].startsWith(prefix))
            return i;
    return -1;
}

TEST_F(ProbeViews, PagingInTheLoupeWritesNavLoadAndApplyRows)
{
    const QString path = files.filePath(QStringLiteral("loupe.csv"));
    auto sink = std::make_shared<LiveCSVSink>(path, QStringLiteral("LOUPE_PROBE"), 4, 1024);
    LoupeProbe::shared().setSinkForTesting(sink);

    state->setView(ViewMode::loupe);
    LoupeOverlayModel overlays;
    ChromeInkMonitor ink;
    LoupeView loupe(*state, &overlays, &ink);
    loupe.resize(1000, 700);
    loupe.show();
    const QByteArray first = idAt(0).toUtf8();
    // The first photo must be applied before the paging starts, or its late rows would mix with
    // those of the first step.
    ASSERT_TRUE(
        test::waitUntil([&] { return rowIndex(rowsOf(*sink, path), "apply," + first + ",") >= 0; }, 60'000))
        << rowsOf(*sink, path).join('\n').constData();

    for (int step = 1; step <= 2; ++step) {
        // Rows before this count belong to earlier steps and are left out of the search for the
        // nav row.
        const qsizetype start = rowsOf(*sink, path).size();
        state->navigation().move(1);
        const QByteArray id = idAt(step).toUtf8();
        // The three rows must come in order, but others may lie between them. With start at 3,
        // positions 3, 5 and 6 for nav, load and apply pass. If nav is missing, the load search
        // begins at 0 and may find an old row, which is why nav >= 0 is tested too.
        EXPECT_TRUE(test::waitUntil(
            [&] {
                const QList<QByteArray> rows = rowsOf(*sink, path);
                const qsizetype nav = rowIndex(rows, "nav," + id + ",", start);
                const qsizetype load = rowIndex(rows, "load," + id + ",", nav);
                return nav >= 0 && load > nav && rowIndex(rows, "apply," + id + ",", load) > load;
            },
            60'000))
            << rowsOf(*sink, path).join('\n').constData();
    }
    // The probe is shared by the process and outlives this test, so it must not keep a sink that
    // writes into the test's temporary folder.
    LoupeProbe::shared().setSinkForTesting(nullptr);
}

} // namespace
} // namespace tarvo
