// The shared operations of the benchmark runners and the loupe's size variables.

#include "Indexer/InteractionMonitor.h"
#include "Platform/LoupeProbe.h"
#include "Probe/CullingEditProbe.h"
#include "Probe/PerfProbeMetrics.h"
#include "Probe/PerfProbeRunner.h"
#include "Probe/PerfProbeSupport.h"
#include "Scan/Scanner.h"
#include "State/AppState.h"
#include "State/PreparedCullingEdits.h"
#include "support/AppStateHarness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

// Index i decides the values of a synthetic photo. The file number is 1000 + i, and the date
// folders repeat after sixteen days: index 0 is in 2026-06-02, index 15 in 2026-06-17 and index 16
// in 2026-06-02 again. A count of zero or less gives an empty list.
TEST(PerfProbeSupport, SyntheticPhotosFollowTheirNamingAndValueRules)
{
    EXPECT_TRUE(PerfProbe::makeSyntheticAssets(0).isEmpty());
    EXPECT_TRUE(PerfProbe::makeSyntheticAssets(-4).isEmpty());

    // Seventeen is the smallest count that reaches the repeated date folder.
    const QList<Asset> photos = PerfProbe::makeSyntheticAssets(17);
    ASSERT_EQ(photos.size(), 17);
    const Asset& first = photos.first();
    EXPECT_EQ(first.filename, QStringLiteral("DSC01000.ARW"));
    EXPECT_EQ(first.url, PerfProbe::defaultCorpusPath() + QStringLiteral("/2026/2026-06-02/DSC01000.ARW"));
    EXPECT_EQ(photos.at(16).url,
              PerfProbe::defaultCorpusPath() + QStringLiteral("/2026/2026-06-02/DSC01016.ARW"))
        << "the first and the seventeenth share a date folder";
    EXPECT_EQ(photos.at(15).url.section(u'/', -2, -2), QStringLiteral("2026-06-17"));
    EXPECT_EQ(first.id, Scanner::assetId(first.url));
    EXPECT_EQ(first.ext, QStringLiteral(".arw"));
    EXPECT_EQ(first.size, 58'000'000);
    EXPECT_EQ(first.status, AssetStatus::ready);
    EXPECT_EQ(first.phash, QStringLiteral("0000000000000000"));
    EXPECT_EQ(photos.at(1).phash, QStringLiteral("9e3779b97f4a7c15"));
    // Three times the value at index 1 is 1daa66d2c7ddf743f in hexadecimal, one digit too many for
    // 64 bits; the leading 1 is lost.
    EXPECT_EQ(photos.at(3).phash, QStringLiteral("daa66d2c7ddf743f")); // wraps around 64 bits
    EXPECT_EQ(photos.at(5).mtimeMs, 5);
    EXPECT_EQ(photos.at(5).captureTime, 1'700'000'005.0);
    EXPECT_EQ(photos.at(5).focusScore, 5);
    EXPECT_EQ(photos.at(5).regionScore, 15);
    EXPECT_EQ(photos.at(16).focusScore, 16);
    EXPECT_FALSE(first.make || first.pixelWidth || first.hasPreview || first.label);
    EXPECT_FALSE(QFileInfo::exists(first.url));

    // The number is padded to five digits but not cut to them: the last index is 99000, and 1000 +
    // 99000 needs six.
    EXPECT_EQ(PerfProbe::makeSyntheticAssets(99'001).last().filename, QStringLiteral("DSC100000.ARW"));
}

TEST(PerfProbeSupport, FingerprintIdentifiesTheSample)
{
    // An empty sample has a fixed fingerprint too, not an empty text.
    EXPECT_EQ(PerfProbe::sampleFingerprint({}),
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    QList<Asset> photos = PerfProbe::makeSyntheticAssets(3);
    const QString fingerprint = PerfProbe::sampleFingerprint(photos);
    EXPECT_EQ(fingerprint.size(), 64);
    EXPECT_EQ(fingerprint, fingerprint.toLower());
    // The modification time is part of the fingerprint, so the same names with another time count
    // as another sample. Rounding it to whole milliseconds would make this fail.
    photos[2].mtimeMs += 0.001;
    EXPECT_NE(PerfProbe::sampleFingerprint(photos), fingerprint) << "a thousandth of a millisecond counts";
}

TEST(PerfProbeSupport, ThrowAwaySettingsAreFreshAndNeverTheUsers)
{
    const auto a = PerfProbe::probeDefaults();
    const auto b = PerfProbe::probeDefaults();
    EXPECT_NE(a->fileName(), b->fileName());
    EXPECT_TRUE(QFileInfo(a->fileName()).fileName().startsWith(QStringLiteral("com.quaro.tarvo.perfgate.")));
    EXPECT_TRUE(a->allKeys().isEmpty());
    a->setValue(QStringLiteral("cull.settings.keepersOnly"), true);
    // Writes the value to disk, so that b would find the key if both objects used the same file.
    a->sync();
    EXPECT_TRUE(b->allKeys().isEmpty());
    // The folder is noted first because the check after the removal needs its path.
    const QString folder = QFileInfo(a->fileName()).absolutePath();
    PerfProbe::removeProbeDefaults();
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST(PerfProbeSupport, ThePhotoCountFallsBackForAnythingButANumberOfZeroOrMore)
{
    // 34871 is the fallback. A leading plus sign is accepted and zero is a real count, but a
    // leading space, a negative number or one too large for the type gives the fallback rather
    // than a trimmed or clamped value.
    const struct {
        const char* value;
        std::int64_t count;
    } cases[] = {{nullptr, 34871},
                 {"", 34871},
                 {"abc", 34871},
                 {"+200", 200},
                 {"0", 0},
                 {"-5", 34871},
                 {"99999999999999999999", 34871},
                 {" 7", 34871}};
    for (const auto& c : cases) {
        if (c.value)
            qputenv("TARVO_PERF_N", c.value);
        else
            qunsetenv("TARVO_PERF_N");
        EXPECT_EQ(PerfProbe::photoCountFromEnvironment(), c.count) << (c.value ? c.value : "unset");
    }
    // The environment belongs to the whole test process, so a value left here would reach later
    // tests.
    qunsetenv("TARVO_PERF_N");
}

TEST(PerfProbeSupport, CorpusComesFromTheFirstNonEmptyVariable)
{
    // A variable that is set but empty counts as absent, so the second one is used, with its
    // leading tilde replaced by the home folder.
    qputenv("TARVO_OPEN", "");
    qputenv("TARVO_PROBE_ROOT", "~/shoots");
    EXPECT_EQ(PerfProbe::corpusPath(), QDir::homePath() + QStringLiteral("/shoots"));
    qputenv("TARVO_OPEN", "/media/card");
    EXPECT_EQ(PerfProbe::corpusPath(), QStringLiteral("/media/card"));
    // corpusPath merely picks a path, whereas requireCorpus also refuses one it cannot use. The
    // test relies on /media/card not being a folder on this machine; the home folder then serves
    // as one that exists.
    EXPECT_THROW(PerfProbe::requireCorpus(), PerfProbe::ProbeError);
    qputenv("TARVO_OPEN", QFile::encodeName(QDir::homePath()));
    EXPECT_EQ(PerfProbe::requireCorpus(), QDir::homePath());
    qunsetenv("TARVO_OPEN");
    qunsetenv("TARVO_PROBE_ROOT");
    EXPECT_EQ(PerfProbe::corpusPath(), PerfProbe::defaultCorpusPath());
}

TEST(GroupingShuffle, TwoPhotosSwapExactlyWhenTheFirstStepIsEven)
{
    // The first SplitMix64 output from 0xC0FFEE decides; the same count always gives the same order.
    const QList<Asset> two = PerfProbe::makeSyntheticAssets(2);
    const QList<Asset> shuffled = PerfProbe::shuffledForGrouping(two);
    // The generator's step is worked out here by hand, so the expected order does not come from
    // the function under test. An even result puts the second photo first; an odd one leaves the
    // pair as it was.
    std::uint64_t z = 0xC0FFEEULL + 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    EXPECT_EQ(shuffled.first().id, (z % 2 == 0 ? two.at(1) : two.at(0)).id);

    // With two photos an unchanged order is a normal outcome. With 500 it would mean that nothing
    // was shuffled, so here the order can be required to differ.
    const QList<Asset> many = PerfProbe::makeSyntheticAssets(500);
    const QList<Asset> once = PerfProbe::shuffledForGrouping(many);
    EXPECT_EQ(once, PerfProbe::shuffledForGrouping(many));
    EXPECT_NE(once, many);
    EXPECT_TRUE(PerfProbe::shuffledForGrouping({}).isEmpty());
}

TEST(LoupeProbeSizes, CapacityTakesPositiveNumbersAndPrefetchDepthAnyNumberFromZero)
{
    // One text can mean different things to the two parsers. "0" is no capacity, so 24 stays, but
    // it is a valid depth. "99999999999" does not fit an int: the capacity falls back to 24, while
    // the depth is held at 2147483647, even for numbers beyond 64 bits. Negative numbers and
    // trailing spaces give both fallbacks.
    const struct {
        std::optional<QString> value;
        int capacity;
        int depth;
    } cases[] = {
        {std::nullopt, 24, 3},
        {QStringLiteral(""), 24, 3},
        {QStringLiteral("0"), 24, 0},
        {QStringLiteral("-5"), 24, 3},
        {QStringLiteral("abc"), 24, 3},
        {QStringLiteral("12 "), 24, 3},
        {QStringLiteral("+12"), 12, 12},
        {QStringLiteral("99999999999"), 24, 2147483647},
        {QStringLiteral("99999999999999999999"), 24, 2147483647},
        {QStringLiteral("-99999999999999999999"), 24, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LoupeProbe::parseCacheCapacity(c.value), c.capacity)
            << c.value.value_or(QStringLiteral("unset")).toStdString();
        EXPECT_EQ(LoupeProbe::parsePrefetchAhead(c.value), c.depth)
            << c.value.value_or(QStringLiteral("unset")).toStdString();
    }
}

TEST(PerfProbeRows, ValuesHaveThreeDecimalsAndAFullStop)
{
    // The value is rounded, not cut: 12.3456 becomes 12.346. Whole numbers get their three zeros
    // as well, which the row pattern in labelsOf demands.
    EXPECT_EQ(PerfProbe::formatRow(QStringLiteral("grouping"), 7, QStringLiteral("typical"), 12.3456),
              "grouping,7,typical,12.346\n");
    EXPECT_EQ(PerfProbe::formatRow(QStringLiteral("grouping"), -3, QStringLiteral("asset-count"), 1234),
              "grouping,-3,asset-count,1234.000\n");
    EXPECT_EQ(PerfProbe::formatRow(QStringLiteral("m"), 1, QStringLiteral("l"), -0.0005 * 1000),
              "m,1,l,-0.500\n");
}

} // namespace
} // namespace tarvo

namespace tarvo {
namespace {

// The culling-edit benchmark times an undo; it must be the undo of a real step, on a state set up
// as the benchmark sets it up (no catalogue, no folder, no auto-advance).
TEST(CullingEditBenchmark, TheTimedUndoRestoresTheEditedPhoto)
{
    // Declared first, so the throw-away settings folder goes after every state that writes to it.
    const struct RemoveDefaults {
        ~RemoveDefaults() { PerfProbe::removeProbeDefaults(); }
    } removeDefaults;
    const QList<Asset> seed = PerfProbe::makeSyntheticAssets(300);
    const auto made = test::AppStateHarness::make(
        InteractionMonitor::shared(), {.withCatalogue = false, .defaults = PerfProbe::probeDefaults()});
    AppState& state = *made;
    state.showPhotos(seed, std::nullopt);
    state.setAutoAdvance(false);
    const QString target = state.applied().items.at(97).id;
    state.navigation().select(target);
    state.culling().publishPreparedCullingEdits(
        state.culling().prepareCullingEdits(CullingEditService::Edit::forPick(Pick::reject), {target}), true,
        false);
    // Looks the photo up by its id on each call, so the same lambda reads the pick before and
    // after the undo.
    const auto pickOf = [&] { return state.assets().at(state.assetIndexByID().value(target)).pick; };
    // These two stop the test on failure: without a rejected photo and one recorded step, the undo
    // below would have nothing to restore and Pick::none would prove nothing.
    ASSERT_EQ(pickOf(), Pick::reject);
    ASSERT_EQ(state.culling().history().undoStack().size(), 1);
    state.culling().undo();
    EXPECT_EQ(pickOf(), Pick::none);
    // The undone step moves to the redo stack instead of vanishing.
    EXPECT_EQ(state.culling().history().redoStack().size(), 1);

    const QList<CullingEditProbe::Row> rows =
        CullingEditProbe::measure(PerfProbe::makeSyntheticAssets(40), 40, 3);
    ASSERT_EQ(rows.size(), 13);
    // The last row carries the number of photos measured, not a time, which is why it can be
    // compared exactly.
    EXPECT_EQ(rows.last(), (CullingEditProbe::Row{QStringLiteral("asset-count"), 40}));
    // makeSyntheticAssets gives equal lists for equal counts, so a fresh one shows what seed
    // looked like before the edit and the undo.
    EXPECT_EQ(seed, PerfProbe::makeSyntheticAssets(300)) << "the template shoot is never changed";
}

} // namespace
} // namespace tarvo
