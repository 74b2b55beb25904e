// The metrics that run the real pipeline, as a harness runs them: the built application in fresh
// data, settings and temporary folders over a small corpus of JPEG files made here.

#include "ProbeProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using test::labelsOf;
using test::ProbeProcess;
using test::ProcessResult;
using test::valueOf;

// Runs the built application as a separate process for each metric and judges it by its exit
// status, its output rows, its messages and the files it leaves. The fixture gives each test fresh
// folders and ten JPEG files; bench() points a run at them, and index() fills a derivative root
// that later runs in the same test can read. Times differ from run to run, so the tests fix
// labels, counts and messages, and give times only loose bounds or compare them with each other.
constexpr int corpusSize = 10;

// Text that is not a number reads as 0, so the tests that use this check the row labels first.
double numberOf(const ProcessResult& result, const QByteArray& label)
{
    return valueOf(result, label).toDouble();
}

// The temporary folders go away with the fixture object, so no test sees the derivatives or
// leftovers of another.
class PipelineBenchmarks : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(p.isValid() && corpus.isValid() && scratch.isValid());
        for (int i = 0; i < corpusSize; ++i) {
            QImage image(320, 240, QImage::Format_RGB32);
            // Ten hues from 0 to 324 degrees. An eleventh photo would ask for 360, outside the hue
            // range of 0 to 359, so a larger corpus needs a smaller step, and the expected counts
            // of 10.000 would have to change as well.
            image.fill(QColor::fromHsv(i * 36, 200, 200));
            // The white square moves 20 pixels per photo, so the pictures differ in shape as well
            // as colour. The last one spans 200 to 260 and still fits the width of 320.
            QPainter(&image).fillRect(20 + 20 * i, 40, 60, 60, Qt::white);
            ASSERT_TRUE(
                image.save(corpus.filePath(QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')))));
        }
    }

    // The folder variable goes in front of the extra ones. An empty folder argument means the
    // corpus, so a run over another folder must name it.
    ProcessResult bench(const QString& metric, QList<std::pair<QString, QString>> extra = {},
                        const QString& folder = {}) const
    {
        extra.prepend({QStringLiteral("TARVO_OPEN"), folder.isEmpty() ? corpus.path() : folder});
        return p.bench(metric, extra);
    }
    // A derivative root outside the state folder, indexed by a first run.
    ProcessResult index(const QString& root) const
    {
        // An empty root is passed on as it is, which the refusal test uses for its first case.
        return bench(QStringLiteral("indexer-ab"), {{QStringLiteral("TARVO_DERIV_ROOT"), root}});
    }
    // The same path throughout one test, so an indexing run and the run that reads its derivatives
    // meet in the same folder.
    QString derivRoot() const { return scratch.filePath(QStringLiteral("derivatives")); }
    // Folders a run left in the temporary folder under the name prefix.
    QStringList leftovers(const QString& prefix) const
    {
        // Lists folders only; a plain file left under the prefix would not show up here.
        return QDir(p.tmp.path()).entryList({prefix + u'*'}, QDir::Dirs | QDir::NoDotAndDotDot);
    }

    ProbeProcess p;
    QTemporaryDir corpus;
    // Holds what must lie outside both the state folder and the run's temporary folder: the
    // derivative root, the link and the unusable TMPDIR. One test requires the temporary folder to
    // be empty at the end, so such things cannot be put there.
    QTemporaryDir scratch;
};

TEST_F(PipelineBenchmarks, OpenCoreWritesItsThreeSegmentsAndTheirSum)
{
    const ProcessResult result = bench(QStringLiteral("open-core"));
    ASSERT_EQ(result.status, 0) << result.err.constData();
    EXPECT_EQ(labelsOf(result, "open-core"),
              (QList<QByteArray>{"total", "scan", "upsert", "first-publish", "asset-count"}));
    const double sum =
        numberOf(result, "scan") + numberOf(result, "upsert") + numberOf(result, "first-publish");
    // Four rounded values can each be off by 0.0005, which makes 0.002 together; the last 0.0001
    // leaves room for floating-point error.
    EXPECT_NEAR(numberOf(result, "total"), sum, 0.0021); // each row rounded to three decimals
    EXPECT_EQ(valueOf(result, "asset-count"), "10.000");
}

TEST_F(PipelineBenchmarks, WithoutATemporaryFolderOpenCoreLoadsTheScanWhileWarmOpenLiveFails)
{
    // A file where the temporary folder should be: nothing can be made in it, even by root.
    const QString file = scratch.filePath(QStringLiteral("not-a-folder"));
    // Opening for writing creates the file, and the temporary QFile object closes it at the end of
    // the statement.
    ASSERT_TRUE(QFile(file).open(QIODevice::WriteOnly));
    const std::pair<QString, QString> unusable{QStringLiteral("TMPDIR"), file};

    const ProcessResult core = bench(QStringLiteral("open-core"), {unusable});
    ASSERT_EQ(core.status, 0) << core.err.constData();
    EXPECT_EQ(labelsOf(core, "open-core").size(), 5);
    // Exactly zero beside ten assets, with no line naming a temporary database, shows that the run
    // carried on without one.
    EXPECT_EQ(valueOf(core, "upsert"), "0.000");
    EXPECT_EQ(valueOf(core, "asset-count"), "10.000");
    EXPECT_FALSE(core.err.contains("PERF_PROBE_TEMP_DB="));

    // This metric first seeds a catalogue and then times its opening, so it has no way round a
    // missing temporary folder and must fail.
    const ProcessResult live = bench(QStringLiteral("warm-open-live"), {unusable});
    EXPECT_EQ(live.status, 1);
    EXPECT_TRUE(live.err.contains("PERF_PROBE: warm-open-live failed: ")) << live.err.constData();
}

TEST_F(PipelineBenchmarks, WarmOpenLiveTimesTheRealOpenOfACataloguedFolder)
{
    const ProcessResult result = bench(QStringLiteral("warm-open-live"));
    ASSERT_EQ(result.status, 0) << result.err.constData();
    EXPECT_EQ(labelsOf(result, "warm-open-live"),
              (QList<QByteArray>{"open-to-first-publish", "asset-count"}));
    EXPECT_EQ(valueOf(result, "asset-count"), "10.000");
    EXPECT_TRUE(result.err.contains("PERF_PROBE: warm-open-live seeded 10 rows; closing seed connection\n"));
    EXPECT_GT(numberOf(result, "open-to-first-publish"), 0);
}

TEST_F(PipelineBenchmarks, WatcherBurstDrainsTwentyRequestsOnAnUnchangedFolder)
{
    const ProcessResult result = bench(QStringLiteral("watcher-burst"));
    ASSERT_EQ(result.status, 0) << result.err.constData();
    EXPECT_EQ(labelsOf(result, "watcher-burst"),
              (QList<QByteArray>{"wall", "scans-started", "max-parallel", "events", "last-event-to-settle",
                                 "noop-upsert-writes", "noop-aggregate-writes"}));
    EXPECT_EQ(valueOf(result, "events"), "20.000");
    EXPECT_GE(numberOf(result, "wall"), 1900); // nineteen pauses of 100 ms
    // Only lower bounds: how many scans the twenty requests lead to, and how many of those
    // overlap, is left open.
    EXPECT_GE(numberOf(result, "scans-started"), 1);
    EXPECT_GE(numberOf(result, "max-parallel"), 1);
    // The two counts are compared with each other as printed, not with a fixed number.
    EXPECT_EQ(valueOf(result, "noop-upsert-writes"), valueOf(result, "noop-aggregate-writes"));
}

TEST_F(PipelineBenchmarks, IndexerABIndexesIntoItsRootAndPrintsTheSameFingerprintOnARerun)
{
    const ProcessResult first = index(derivRoot());
    ASSERT_EQ(first.status, 0) << first.err.constData();
    EXPECT_EQ(labelsOf(first, "indexer-ab"),
              (QList<QByteArray>{"wall", "frames-per-s", "frame-count", "workers", "ready", "error"}));
    EXPECT_EQ(valueOf(first, "frame-count"), "10.000");
    EXPECT_EQ(valueOf(first, "ready"), "10.000");
    EXPECT_EQ(valueOf(first, "error"), "0.000");
    EXPECT_TRUE(first.err.contains("PERF_PROBE_DERIV_SAMPLE_PRESENT=10\n")) << first.err.constData();
    EXPECT_TRUE(QFileInfo(derivRoot() + QStringLiteral("/PERF_PROBE_INDEXER_AB_MARKER")).isFile());
    // The fingerprint is the second line of output, after the column header.
    const QByteArray fingerprint = first.outLines().value(1);
    EXPECT_TRUE(fingerprint.startsWith("# sample_fingerprint=")) << fingerprint.constData();
    // The prefix checked above is 21 characters long, and 64 characters of value must follow with
    // nothing after them.
    EXPECT_EQ(fingerprint.size(), 21 + 64);

    // The root now holds the derivatives of the first run, and the fingerprint must not change
    // because of that.
    const ProcessResult again = index(derivRoot());
    ASSERT_EQ(again.status, 0) << again.err.constData();
    EXPECT_EQ(again.outLines().value(1), fingerprint);

    // A sample of three: another sample, another fingerprint.
    const ProcessResult three =
        bench(QStringLiteral("indexer-ab"), {{QStringLiteral("TARVO_DERIV_ROOT"), derivRoot()},
                                             {QStringLiteral("TARVO_INDEX_AB_N"), QStringLiteral("+3")}});
    ASSERT_EQ(three.status, 0) << three.err.constData();
    // The size was given as +3, so a leading plus sign has to be accepted.
    EXPECT_EQ(valueOf(three, "frame-count"), "3.000");
    EXPECT_NE(three.outLines().value(1), fingerprint);
}

TEST_F(PipelineBenchmarks, IndexerABRefusesAMissingRootAndOneInsideTheStateFolderEvenThroughALink)
{
    // No run has made the state folder yet, and without it the link would have no target to
    // resolve to.
    ASSERT_TRUE(QDir().mkpath(p.stateFolder()));
    const QString link = scratch.filePath(QStringLiteral("state-link"));
    ASSERT_TRUE(QFile::link(p.stateFolder(), link));
    // The text ends at the opening bracket because what follows it is not checked.
    const QByteArray refused =
        "PERF_PROBE: indexer-ab failed: indexer-ab: TARVO_DERIV_ROOT refused \xe2\x80\x94 path "
        "is inside Application Support/Tarvo (";
    // A missing root, the state folder itself, a folder below it, and the same folder reached
    // through the link. The last path does not contain the state folder's name as text and its
    // final part does not exist, so the check has to resolve the link in the part that does exist.
    const struct {
        QString root;
        QByteArray message;
    } cases[] = {
        {QString(), "PERF_PROBE: indexer-ab failed: indexer-ab: TARVO_DERIV_ROOT is required"},
        {p.stateFolder(), refused},
        {p.stateFolder() + QStringLiteral("/probe-derivatives"), refused},
        {link + QStringLiteral("/probe-derivatives"), refused},
    };
    for (const auto& c : cases) {
        const ProcessResult result = index(c.root);
        EXPECT_EQ(result.status, 1) << c.root.toStdString();
        EXPECT_TRUE(result.err.contains(c.message)) << result.err.constData();
        // The refusal must come before the run announces a temporary database.
        EXPECT_FALSE(result.err.contains("PERF_PROBE_TEMP_DB=")) << c.root.toStdString();
    }
    // Checked after the loop, so it covers the direct path and the one through the link: a refused
    // run may not create its root.
    EXPECT_FALSE(QFileInfo::exists(p.stateFolder() + QStringLiteral("/probe-derivatives")));
}

TEST_F(PipelineBenchmarks, GridTileNeedsAnIndexedCorpusAndThenTimesItsTiles)
{
    const ProcessResult unindexed = bench(QStringLiteral("grid-tile"));
    EXPECT_EQ(unindexed.status, 1);
    // The literal is split before 16 because a hex escape takes in every hex digit that follows;
    // joined up, the 1 and the 6 would become part of the escape.
    EXPECT_TRUE(
        unindexed.err.contains("PERF_PROBE: grid-tile failed: grid-tile: only 0 assets with both derivatives "
                               "(need \xe2\x89\xa5"
                               "16); index the corpus once in the real app first\n"))
        << unindexed.err.constData();

    ASSERT_EQ(index(derivRoot()).status, 0);
    // Ten photos can never reach the 16 that the first run asked for, so this run asks for 8
    // tiles. It needs the root that was just indexed, since the first run without it found no
    // derivatives.
    const ProcessResult result =
        bench(QStringLiteral("grid-tile"), {{QStringLiteral("TARVO_DERIV_ROOT"), derivRoot()},
                                            {QStringLiteral("TARVO_PERF_TILES"), QStringLiteral("8")}});
    ASSERT_EQ(result.status, 0) << result.err.constData();
    EXPECT_EQ(labelsOf(result, "grid-tile"),
              (QList<QByteArray>{"preview.cold", "preview.warm", "thumb.cold", "thumb.warm",
                                 "preview.cold.total", "thumb.cold.total", "tile-count", "grid.present-count",
                                 "grid.cold", "grid.warm", "thumbcache.cold", "thumbcache.warm",
                                 "thumbcache.cold.total", "thumbcache.warm.total"}));
    EXPECT_EQ(valueOf(result, "tile-count"), "8.000");
    EXPECT_EQ(valueOf(result, "grid.present-count"), "8.000");
}

TEST_F(PipelineBenchmarks, CacheClearTimesEachReceiptAndLeavesNothingBehind)
{
    const ProcessResult result = bench(QStringLiteral("cache-clear"),
                                       {{QStringLiteral("TARVO_CACHE_CLEAR_N"), QStringLiteral("+25")}});
    ASSERT_EQ(result.status, 0) << result.err.constData();
    EXPECT_EQ(labelsOf(result, "cache-clear"),
              (QList<QByteArray>{"receipt", "background-delete", "fixture-dirs", "post-dir-count",
                                 "manifest-rebuild", "stats-receipt-valid", "stats-receipt-invalid",
                                 "rebuild-converged"}));
    EXPECT_EQ(valueOf(result, "fixture-dirs"), "25.000");
    EXPECT_EQ(valueOf(result, "post-dir-count"), "0.000");
    // Both kinds of temporary folder must be gone once the process has ended, not only the fixture
    // that was cleared.
    EXPECT_EQ(leftovers(QStringLiteral("tarvo-cache-clear-")), QStringList());
    EXPECT_EQ(leftovers(QStringLiteral("tarvo-perfgate-")), QStringList());

    // Zero is a valid size, unlike the negative ones refused in the next test: the run succeeds on
    // an empty fixture and still cleans up.
    const ProcessResult empty =
        bench(QStringLiteral("cache-clear"), {{QStringLiteral("TARVO_CACHE_CLEAR_N"), QStringLiteral("0")}});
    ASSERT_EQ(empty.status, 0) << empty.err.constData();
    EXPECT_EQ(valueOf(empty, "fixture-dirs"), "0.000");
    EXPECT_EQ(leftovers(QStringLiteral("tarvo-cache-clear-")), QStringList());
}

TEST_F(PipelineBenchmarks, ANegativeFixtureSizeIsRefusedBeforeAnythingIsMade)
{
    const struct {
        QString metric;
        QString variable;
    } cases[] = {
        {QStringLiteral("cache-clear"), QStringLiteral("TARVO_CACHE_CLEAR_N")},
        {QStringLiteral("export-sidecars"), QStringLiteral("TARVO_EXPORT_SIDECARS_N")},
    };
    for (const auto& c : cases) {
        const ProcessResult result = bench(c.metric, {{c.variable, QStringLiteral("-2")}});
        EXPECT_EQ(result.status, 1);
        // Compares the whole of standard error, so the refusal must be its only line. For the
        // first case that is "PERF_PROBE: cache-clear failed: cache-clear: TARVO_CACHE_CLEAR_N
        // must be 0 or more (got -2)".
        EXPECT_EQ(result.errLines(),
                  QList<QByteArray>{"PERF_PROBE: " + c.metric.toUtf8() + " failed: " + c.metric.toUtf8() +
                                    ": " + c.variable.toUtf8() + " must be 0 or more (got -2)"});
    }
    // Looks at files as well as folders, whatever their names, so anything made before the size
    // was checked would show.
    EXPECT_EQ(QDir(p.tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

TEST_F(PipelineBenchmarks, ExportSidecarsWritesEverySidecarAndRemovesItsFolders)
{
    const ProcessResult result = bench(QStringLiteral("export-sidecars"),
                                       {{QStringLiteral("TARVO_EXPORT_SIDECARS_N"), QStringLiteral("20")}});
    ASSERT_EQ(result.status, 0) << result.err.constData();
    EXPECT_EQ(labelsOf(result, "export-sidecars"),
              (QList<QByteArray>{"wall", "ui-publishes", "ui-publishes-per-s", "fixture-count"}));
    EXPECT_EQ(valueOf(result, "fixture-count"), "20.000");
    EXPECT_GE(numberOf(result, "ui-publishes"), 1); // the final delivery at least
    EXPECT_EQ(leftovers(QStringLiteral("tarvo-export-sidecars-")), QStringList());
    EXPECT_EQ(leftovers(QStringLiteral("tarvo-perfgate-")), QStringList());
}

// List equality compares order and length too, so a new, missing or moved row fails both tests
// that use this. An indexed corpus changes the values but not the rows.
const QList<QByteArray> gridBuildLabels{"process-to-interactive", "asset-count",      "impl-nscv",
                                        "unmount-hidden",         "visible-tiles",    "ready-tiles",
                                        "ladder-cached-loads",    "ladder-raw-loads", "ladder-full-cached",
                                        "ladder-full-raw"};

TEST_F(PipelineBenchmarks, GridBuildOnAnUnindexedCorpusMeasuresTheCameraFileFallback)
{
    const ProcessResult result = bench(QStringLiteral("grid-build"));
    ASSERT_EQ(result.status, 0) << result.err.constData();
    EXPECT_EQ(labelsOf(result, "grid-build"), gridBuildLabels);
    EXPECT_EQ(valueOf(result, "asset-count"), "10.000");
    EXPECT_EQ(valueOf(result, "ladder-cached-loads"), "0.000");
    EXPECT_EQ(valueOf(result, "ladder-full-raw"), "10.000");
    // The probe's readiness rule seen from outside: with 10 tiles visible 4 must be ready, with 3
    // visible all 3.
    EXPECT_GE(numberOf(result, "ready-tiles"), std::min(4.0, numberOf(result, "visible-tiles")));
    // A cold cache is a warning and not a failure, as the status of 0 above shows.
    EXPECT_TRUE(result.err.contains("PERF_PROBE: WARNING grid-build found 0 warm derivatives"))
        << result.err.constData();
    EXPECT_TRUE(result.err.contains("PERF_PROBE: grid-build full-ladder assets=10 ladder-full.cached=0 "
                                    "ladder-full.raw=10\n"));
}

TEST_F(PipelineBenchmarks, GridBuildOnAnIndexedCorpusDecodesFromTheDerivativeCache)
{
    ASSERT_EQ(index(derivRoot()).status, 0);
    const ProcessResult result =
        bench(QStringLiteral("grid-build"), {{QStringLiteral("TARVO_DERIV_ROOT"), derivRoot()}});
    ASSERT_EQ(result.status, 0) << result.err.constData();
    EXPECT_EQ(labelsOf(result, "grid-build"), gridBuildLabels);
    // The tiles on screen and the full ladder are counted apart: the first may not touch a camera
    // file, and the second must find all ten photos in the cache.
    EXPECT_EQ(valueOf(result, "ladder-raw-loads"), "0.000");
    EXPECT_EQ(valueOf(result, "ladder-full-cached"), "10.000");
    // The text ends in a space because more follows on that line, unlike the hosting line below,
    // which is checked to its end.
    EXPECT_TRUE(
        result.err.contains("PERF_PROBE: grid-build warm-seed ready+deriv=10 pending/no-deriv=0 total=10 "));
    EXPECT_TRUE(result.err.contains("PERF_PROBE: grid-build hosting impl=lazy order=10 ready=10\n"));
}

TEST_F(PipelineBenchmarks, GridBuildOfAFolderWithoutPhotosFails)
{
    const QTemporaryDir empty;
    const ProcessResult result = bench(QStringLiteral("grid-build"), {}, empty.path());
    EXPECT_EQ(result.status, 1);
    // The path is turned into the bytes used for file names, because standard error is compared as
    // bytes.
    const QByteArray message =
        "PERF_PROBE: grid-build failed: grid-build: corpus scan returned 0 assets at " +
        QFile::encodeName(empty.path());
    // The added newline makes the path the end of the line, so a longer path would not match.
    EXPECT_TRUE(result.err.contains(QByteArray(message + '\n'))) << result.err.constData();
}

// The one run that waits out the fixed 180 s deadline: photos that never decode give no tile an
// image. Too long for every run of the suite, so it runs only when asked for:
//   test_probe_process --gtest_also_run_disabled_tests --gtest_filter='*Deadline*'
TEST_F(PipelineBenchmarks, DISABLED_GridBuildEndsAtItsDeadlineWhenNoTileGetsAnImage)
{
    const QTemporaryDir broken;
    for (int i = 0; i < 3; ++i) {
        // The suffix should get the file listed by the scan although its content cannot be
        // decoded. With no photos listed, the run would stop at once with the message about 0
        // assets and never reach the deadline.
        QFile file(broken.filePath(QStringLiteral("DSC_%1.dng").arg(i)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a camera file");
    }
    const ProcessResult result = bench(QStringLiteral("grid-build"), {}, broken.path());
    EXPECT_EQ(result.status, 1);
    // Only the column header: a run that times out writes no rows, not even the counts it already
    // knows.
    EXPECT_EQ(result.outLines(), QList<QByteArray>{"metric,run,label,value_ms"});
    EXPECT_TRUE(result.err.contains("PERF_PROBE: grid-build timed out waiting for interactive (180s)\n"))
        << result.err.constData();
}

} // namespace
} // namespace tarvo
