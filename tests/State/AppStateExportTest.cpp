// The export feature of the central state: runs over a snapshot with progress on the GUI thread,
// one run at a time, and the counts the export sheet shows.

#include "State/AppState.h"

#include "../Export/ExportRunTestSupport.h"
#include "Export/ExportRunsInFlight.h"
#include "Export/ExportSummary.h"
#include "Export/ExportTasks.h"
#include "Export/XmpExport.h"
#include "Indexer/InteractionMonitor.h"
#include "Platform/SystemLog.h"
#include "State/ExportCounts.h"
#include "support/AppStateHarness.h"
#include "support/HungMount.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace tarvo {
namespace {

using test::photo;

class AppStateExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        shoot = dir.filePath("Shoot");
    }
    Asset add(const QString& name, std::int64_t rating, Pick pick = Pick::none,
              std::optional<LabelColor> label = std::nullopt)
    {
        const QString path = shoot + u'/' + name;
        EXPECT_TRUE(test::writeFile(path, QByteArray(4096 + assets.size(), 'x')));
        assets << photo(path, rating, pick, label);
        return assets.last();
    }

    QTemporaryDir dir;
    QString shoot;
    test::AppStateHarness state{
        {.withCatalogue = false, .exportLogURL = dir.filePath("state/export-errors.log")}};
    QList<Asset> assets;
};

TEST_F(AppStateExportTest, CountsFollowTheSameTestsAsTheRun)
{
    EXPECT_EQ(ExportCounts::ratedOrLabeledCount(state->assets()), 0);
    EXPECT_EQ(ExportCounts::selectsCount(state->assets()), 0);
    EXPECT_EQ(ExportCounts::rejectsCount(state->assets()), 0);
    EXPECT_EQ(state->currentCullProgress(), TarvoProgress{});
    EXPECT_EQ(state->currentCullProgress().fraction(), 0.0);

    add("a.CR2", 2, Pick::reject); // both a select and a reject
    add("b.CR2", 0, Pick::none, LabelColor::blue);
    add("c.CR2", -1);
    add("d.CR2", 0);
    state->showPhotos(assets, shoot);
    EXPECT_EQ(ExportCounts::ratedOrLabeledCount(state->assets()), 3);
    EXPECT_EQ(ExportCounts::selectsCount(state->assets()), 1);
    EXPECT_EQ(ExportCounts::rejectsCount(state->assets()), 1);
    const TarvoProgress progress = state->currentCullProgress();
    EXPECT_EQ(progress, (TarvoProgress{4, 3, 1, 1}));
    EXPECT_EQ(progress.undecided(), 1);
    EXPECT_EQ(progress.fraction(), 0.75);
}

TEST_F(AppStateExportTest, WithoutAFolderNothingHappens)
{
    int calls = 0;
    QFuture<ExportSummary> run =
        state->exports().runExport(true, true, [&](std::int64_t, std::int64_t) { ++calls; });
    ASSERT_TRUE(run.isFinished());
    EXPECT_EQ(run.result(), ExportSummary{});
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(QFile::exists(dir.filePath("state/export-errors.log")));
}

TEST_F(AppStateExportTest, RunsReportOnTheGuiThreadAndOneRunWaitsForTheOther)
{
    for (int i = 0; i < 30; ++i)
        add(QStringLiteral("P%1.CR2").arg(i), 1 + i % 5);
    add("R.CR2", 0, Pick::reject);
    state->showPhotos(assets, shoot);

    bool offThread = false;
    bool copyProgressed = false;
    std::pair<std::int64_t, std::int64_t> lastExport{-1, -1};
    QFuture<ExportSummary> exportRun =
        state->exports().runExport(true, true, [&](std::int64_t done, std::int64_t total) {
            offThread |= QThread::currentThread() != qApp->thread();
            lastExport = {done, total};
        });
    // Edits after the start do not reach the run in progress.
    state->showPhotos({}, shoot);
    QFuture<CopySummary> copyRun =
        state->exports().copySelects(dir.filePath("Out"), true, [&](std::int64_t done, std::int64_t) {
            offThread |= QThread::currentThread() != qApp->thread();
            copyProgressed |= done > 0;
        });
    ASSERT_TRUE(test::waitUntil([&] { return exportRun.isFinished() && copyRun.isFinished(); }, 120000));

    const ExportSummary summary = exportRun.result();
    EXPECT_EQ(summary.sidecarsWritten, 31);
    EXPECT_EQ(summary.bucketsCopied, 31);
    EXPECT_EQ(lastExport, (std::pair<std::int64_t, std::int64_t>{62, 62}));
    EXPECT_FALSE(offThread);
    // The copy ran over the photos as they were when it started: none.
    EXPECT_EQ(copyRun.result(), CopySummary{});
    EXPECT_TRUE(QFile::exists(dir.filePath("Out/Copy-Selects-Receipt.md")));
    EXPECT_FALSE(copyProgressed);
}

TEST_F(AppStateExportTest, LaterRunWaitsForTheEarlier)
{
    for (int i = 0; i < 20; ++i)
        add(QStringLiteral("P%1.CR2").arg(i), 2);
    state->showPhotos(assets, shoot);
    const QString out = dir.filePath("Out");
    // Every sidecar write of the export looks for copies of the later run: there must be none yet.
    std::atomic<int> writes = 0;
    std::atomic<bool> overlapped = false;
    XmpExport::setBeforeChangeCheckHook([&](const QString&) {
        ++writes;
        if (!QDir(out).entryList(QDir::Files).isEmpty())
            overlapped = true;
    });
    QFuture<ExportSummary> first = state->exports().runExport(true, false, {});
    QFuture<CopySummary> second = state->exports().copySelects(out, false, {});
    const bool finished = test::waitUntil([&] { return first.isFinished() && second.isFinished(); }, 120000);
    XmpExport::setBeforeChangeCheckHook({});
    ASSERT_TRUE(finished);
    EXPECT_GE(writes, 20);
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(first.result().sidecarsWritten, 20);
    EXPECT_EQ(second.result().copied, 20);
}

} // namespace
} // namespace tarvo

namespace tarvo {
namespace {

TEST_F(AppStateExportTest, QuittingStopsARunOnAHungShareAsItsOwnCancellationDoesAndLogsWhatIsLeft)
{
    const QString source = dir.filePath("Source");
    QDir().mkpath(source);
    test::HungMount share(source);
    if (share.unavailable())
        GTEST_SKIP() << share.unavailable()->toStdString();
    constexpr int photos = 20;
    for (int i = 0; i < photos; ++i) {
        ASSERT_TRUE(test::writeFile(source + QStringLiteral("/P%1.CR2").arg(i), QByteArray(4096, 'x')));
        assets << photo(share.path() + QStringLiteral("/P%1.CR2").arg(i), 2);
    }
    // Two photos that would share a ratings file give the run errors to log, found before any write.
    for (const char* twin : {"T.CR2", "T.NEF"}) {
        ASSERT_TRUE(test::writeFile(source + u'/' + QString::fromLatin1(twin), QByteArray(4096, 'x')));
        assets << photo(share.path() + u'/' + QString::fromLatin1(twin), 1);
    }
    state->showPhotos(assets, share.path());
    QList<std::pair<QString, QString>> logged;
    SystemLog::setObserverForTesting([&](const QString& category, const QString& message) {
        logged.append({category, message});
    });
    // However the test ends, later runs of this program are not stopped and nothing logs here.
    const std::shared_ptr<void> restore(nullptr, [](void*) {
        SystemLog::setObserverForTesting({});
        ExportRunsInFlight::shared().resumeForTesting();
    });

    ASSERT_TRUE(share.hang());
    QFuture<ExportSummary> run = state->exports().runExport(true, false, {});
    // The run's first step, clearing what a killed earlier run left in the shoot, already waits on
    // the share: no photo has been begun when the quit comes.
    ASSERT_TRUE(test::waitForFuseWaiters(QCoreApplication::applicationPid(), 1));

    // Quitting: the run is told to stop, and the time it gets passes with every write it started
    // still waiting on the share.
    ExportRunsInFlight::shared().stopForQuit();
    EXPECT_FALSE(ExportRunsInFlight::shared().finishForQuit(std::chrono::steady_clock::now() +
                                                            std::chrono::milliseconds(300)));
    EXPECT_EQ(logged, (QList<std::pair<QString, QString>>{
                          {QStringLiteral("export"),
                           ExportRunsInFlight::unfinishedMessage({QStringLiteral("XMP export"), 0, 0})}}));
    EXPECT_TRUE(logged.value(0).second.contains(QStringLiteral("no item done yet")));

    // Should the share answer after all, the run ends by its own rules: no photo is begun after
    // the stop, and its log entry is made.
    ASSERT_TRUE(share.resume());
    ASSERT_TRUE(test::waitUntil([&] { return run.isFinished(); }, 60'000));
    EXPECT_EQ(run.result().sidecarsWritten, 0);
    EXPECT_EQ(run.result().errors.size(), 2);
    EXPECT_TRUE(ExportRunsInFlight::shared().finishForQuit(std::chrono::steady_clock::now()));
    QFile log(dir.filePath("state/export-errors.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("T.CR2"));
}

} // namespace
} // namespace tarvo
