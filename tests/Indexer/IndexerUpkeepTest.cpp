/*
 * Checks the indexer's upkeep on real files: filling in missing grids, refreshing access times and
 * moving a legacy cache into the derivative root. The tests build asset records and derivatives on
 * disk, run an upkeep step, then look at the files left behind. They share the process's single
 * derivative root, so photos and legacy folders get fresh random identifiers to keep one test's
 * files out of another's. The back-fill tests also steer the run through its go-on callback and an
 * interaction monitor.
 */
#include "IndexerTestSupport.h"

#include "Indexer/Indexer.h"
#include "Indexer/InteractionMonitor.h"
#include "RAW/DngFixture.h"
#include "Store/DerivativeStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace tarvo {
namespace {

using Kinds = std::vector<DerivativeKind>;

QString freshId()
{
    // 32 hex digits from the UUID plus eight zeros make 40, the length of the SHA-1 identifiers
    // that pendingAsset builds.
    return QUuid::createUuid().toString(QUuid::Id128) + u"00000000"_qs;
}

// A photo whose derivative folder holds the given kinds, written from one real preview.
Asset photoWith(const Kinds& kinds, AssetStatus status = AssetStatus::ready)
{
    test::derivativeRoot();
    Asset asset;
    asset.id = freshId();
    asset.size = 10;
    asset.mtimeMs = 1.0e12;
    asset.status = status;
    // Tokens are captured for the whole set of kinds and then thinned to the wanted ones; a kind
    // without a token is not written, which is how a photo lacking its grid is made. The asset
    // gets no path to an original, so a later back-fill has only the stored preview to work from.
    auto tokens =
        DerivativeStore::captureWriteTokens(asset.id, asset.fileRevision(), replacementInvalidationKinds());
    std::erase_if(tokens,
                  [&](const auto& entry) { return std::ranges::find(kinds, entry.first) == kinds.end(); });
    Indexer::writeDerivatives(test::texturedImage({1600, 1000}), asset.fileRevision(), tokens);
    return asset;
}

// Runs a back-fill and records the identifiers it reports. The lock lets reports arrive on other
// threads, and the sorted copy makes comparisons independent of the order in which they come.
struct Backfill {
    std::mutex lock;
    std::vector<QString> written;

    void run(const QList<Asset>& assets, const InteractionMonitor& monitor, const std::function<bool()>& go)
    {
        Indexer::backfillMissingGrid512(
            assets, go,
            [this](const QString& id) {
                const std::lock_guard guard(lock);
                written.push_back(id);
            },
            monitor);
    }
    std::vector<QString> sorted()
    {
        const std::lock_guard guard(lock);
        auto copy = written;
        std::ranges::sort(copy);
        return copy;
    }
};

const Kinds previewOnly{DerivativeKind::preview1600, DerivativeKind::thumb256};
const Kinds allKinds{DerivativeKind::thumb256, DerivativeKind::grid512, DerivativeKind::preview1600};

TEST(IndexerUpkeepTest, BackfillMakesMissingGridsOfReadyPhotosFromTheirPreview)
{
    const InteractionMonitor idle;
    const Asset a = photoWith(previewOnly), b = photoWith(previewOnly);
    const Asset complete = photoWith(allKinds);
    const Asset noPreview = photoWith({DerivativeKind::thumb256});
    const Asset notReady = photoWith(previewOnly, AssetStatus::error);

    Backfill backfill;
    backfill.run({a, complete, noPreview, notReady, b}, idle, [] { return true; });

    auto expected = std::vector{a.id, b.id};
    std::ranges::sort(expected);
    EXPECT_EQ(backfill.sorted(), expected);
    // The 1600 x 1000 preview is scaled to a long side of 512: 1000 * 512 / 1600 = 320.
    EXPECT_EQ(test::jpegFacts(Indexer::gridURL(a.id)).size, QSize(512, 320));
    EXPECT_FALSE(Indexer::gridExists(noPreview.id));
    EXPECT_FALSE(Indexer::gridExists(notReady.id));

    // The first run has completed a and b, so nothing here lacks a grid now. The callback would
    // answer yes, but it must not even be asked.
    Backfill nothingToDo;
    int asked = 0;
    nothingToDo.run({complete, a, b}, idle, [&] { return ++asked > 0; });
    EXPECT_TRUE(nothingToDo.sorted().empty());
    EXPECT_EQ(asked, 0);
}

TEST(IndexerUpkeepTest, BackfillLaunchesNothingWhileTheUserIsActiveAndStopsSilently)
{
    InteractionMonitor monitor;
    // Dating the interaction an hour ahead keeps the back-off running for the whole test, however
    // slow the machine.
    monitor.noteInteraction(InteractionMonitor::now() + InteractionMonitor::Seconds(3600)); // typing on
    const Asset a = photoWith(previewOnly);
    // The back-fill asks once per pause while the user works; it is told to go on three times,
    // then to stop. A grid launched meanwhile would be told to go on, and would be written.
    const std::thread::id runner = std::this_thread::get_id();
    std::atomic<int> pauses = 0;
    Backfill backfill;
    // Calls from another thread get true without being counted. On this thread the counter gives
    // yes at 1, 2 and 3 and no at 4, so a run that waited until told to stop leaves it above 3.
    backfill.run({a}, monitor, [&] { return std::this_thread::get_id() != runner || ++pauses <= 3; });
    EXPECT_GT(pauses.load(), 3); // it waited through the pauses instead of giving up
    EXPECT_FALSE(Indexer::gridExists(a.id));
    EXPECT_TRUE(backfill.sorted().empty());
}

TEST(IndexerUpkeepTest, BackfillStoppedAfterPublishingReportsNothing)
{
    const InteractionMonitor idle;
    const Asset a = photoWith(previewOnly);
    // Say stop only once the grid is on disk: the published grid is not reported.
    Backfill backfill;
    backfill.run({a}, idle, [&] { return !Indexer::gridExists(a.id); });
    EXPECT_TRUE(Indexer::gridExists(a.id));
    EXPECT_TRUE(backfill.sorted().empty());
}

TEST(IndexerUpkeepTest, AccessBumpTouchesOnlyPreviewsOlderThanAnHour)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    struct Case {
        const char* name;
        qint64 ageSeconds;
        bool bumped;
    };
    for (const Case c : {Case{"30 minutes", 1800, false}, {"2 hours", 7200, true}}) {
        const Asset photo = photoWith(allKinds);
        // Every kind gets the old date, because a bump is expected to renew all of a photo's files
        // together and not the preview alone.
        for (const DerivativeKind kind : allDerivativeKinds)
            ASSERT_TRUE(test::setMtime(DerivativeStore::url(photo.id, kind), now - c.ageSeconds));
        Indexer::markAccessed(photo.id);
        for (const DerivativeKind kind : allDerivativeKinds) {
            const qint64 mtime =
                QFileInfo(DerivativeStore::url(photo.id, kind)).lastModified().toSecsSinceEpoch();
            // The variable now was read before the bump, so a renewed file may be a second or more
            // later; an untouched one must match exactly.
            if (c.bumped)
                EXPECT_GE(mtime, now) << c.name;
            else
                EXPECT_EQ(mtime, now - c.ageSeconds) << c.name;
        }
    }
    // The preview's age decides for the whole photo: without one, even a two-hour-old thumbnail
    // keeps its date.
    const Asset noPreview = photoWith({DerivativeKind::thumb256});
    ASSERT_TRUE(test::setMtime(Indexer::thumbURL(noPreview.id), now - 7200));
    Indexer::markAccessed(noPreview.id);
    EXPECT_EQ(QFileInfo(Indexer::thumbURL(noPreview.id)).lastModified().toSecsSinceEpoch(), now - 7200);

    const QDateTime t = QDateTime::currentDateTimeUtc();
    // An unknown date calls for a bump. The limit itself does not: 3600 seconds is still too
    // recent, 3601 is old enough.
    EXPECT_TRUE(Indexer::shouldBumpAccess(std::nullopt, t, 3600));
    EXPECT_FALSE(Indexer::shouldBumpAccess(t.addSecs(-3600), t, 3600));
    EXPECT_TRUE(Indexer::shouldBumpAccess(t.addSecs(-3601), t, 3600));
}

// A legacy cache folder with asset folders, another program's entry and a hidden file.
struct LegacyCache {
    explicit LegacyCache(const QString& path) : path(path) { QDir().mkpath(path); }
    QString addAsset(const QByteArray& content)
    {
        const QString id = freshId();
        EXPECT_TRUE(test::writeFile(path + u'/' + id + u"/thumb.jpg"_qs, content));
        return id;
    }
    QString path;
};

// A missing file reads as empty, so comparing with non-empty text also proves that the file
// exists.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(IndexerUpkeepTest, LegacyCacheMovesAssetFoldersOnceAndKeepsForeignEntries)
{
    const QString root = test::derivativeRoot();
    LegacyCache legacy(QStandardPaths::standardLocations(QStandardPaths::GenericCacheLocation).first() +
                       u"/Tarvo"_qs);
    const QString moved = legacy.addAsset("legacy");
    const QString clash = legacy.addAsset("older");
    // This identifier is present on both sides: the derivative root's copy wins and the legacy one
    // is dropped.
    ASSERT_TRUE(test::writeFile(root + u'/' + clash + u"/thumb.jpg"_qs, "current"));
    ASSERT_TRUE(test::writeFile(legacy.path + u"/qtpipelinecache-x86_64/cache"_qs, "foreign"));
    ASSERT_TRUE(test::writeFile(legacy.path + u"/.DS_Store"_qs, "hidden"));

    Indexer::migrateLegacyCacheIfNeeded();

    EXPECT_EQ(contents(root + u'/' + moved + u"/thumb.jpg"_qs), "legacy");
    EXPECT_EQ(contents(root + u'/' + clash + u"/thumb.jpg"_qs), "current");
    EXPECT_FALSE(QFileInfo::exists(legacy.path + u'/' + moved));
    EXPECT_FALSE(QFileInfo::exists(legacy.path + u'/' + clash));
    // Another program's entry is neither moved nor deleted, so the folder stays.
    EXPECT_EQ(contents(legacy.path + u"/qtpipelinecache-x86_64/cache"_qs), "foreign");
    EXPECT_FALSE(QFileInfo::exists(root + u"/qtpipelinecache-x86_64"_qs));

    // Once only foreign entries are gone, hidden files alone count as empty: the folder goes.
    ASSERT_TRUE(QDir(legacy.path + u"/qtpipelinecache-x86_64"_qs).removeRecursively());
    Indexer::migrateLegacyCacheIfNeeded();
    EXPECT_FALSE(QFileInfo::exists(legacy.path));
}

TEST(IndexerUpkeepTest, LegacyCacheThatIsALinkIsNeitherReadNorRemoved)
{
    const QString root = test::derivativeRoot();
    QTemporaryDir elsewhere;
    LegacyCache target(elsewhere.filePath(u"real"_qs));
    const QString id = target.addAsset("linked");
    const QString link = elsewhere.filePath(u"Tarvo"_qs);
    ASSERT_TRUE(QFile::link(target.path, link));

    Indexer::migrateLegacyCache(link);

    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(contents(target.path + u'/' + id + u"/thumb.jpg"_qs), "linked");
    EXPECT_FALSE(QFileInfo::exists(root + u'/' + id));
}

TEST(IndexerUpkeepTest, LegacyCacheOnAnotherFileSystemIsCopiedThenDeleted)
{
    const QString root = test::derivativeRoot();
    QTemporaryDir shm(u"/dev/shm/tarvo-legacy-XXXXXX"_qs);
    if (!shm.isValid())
        GTEST_SKIP() << "no second file system to move across";
    // A rename cannot cross file systems, so a source in shared memory, with the root elsewhere,
    // forces the copy-and-delete path. The second file below shows that the whole folder is
    // carried over.
    LegacyCache legacy(shm.filePath(u"Tarvo"_qs));
    const QString id = legacy.addAsset("across");
    ASSERT_TRUE(test::writeFile(legacy.path + u'/' + id + u"/grid.jpg"_qs, "grid"));

    Indexer::migrateLegacyCache(legacy.path);

    EXPECT_EQ(contents(root + u'/' + id + u"/thumb.jpg"_qs), "across");
    EXPECT_EQ(contents(root + u'/' + id + u"/grid.jpg"_qs), "grid");
    EXPECT_FALSE(QFileInfo::exists(legacy.path));
    // Leftover staging entries would start with a dot, so the listing needs the Hidden flag to
    // find them.
    EXPECT_TRUE(QDir(root).entryList({u".tmp-migrate-*"_qs}, QDir::Hidden | QDir::AllEntries).isEmpty());
}

} // namespace
} // namespace tarvo
