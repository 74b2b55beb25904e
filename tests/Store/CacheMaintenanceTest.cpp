// Listing, measuring and recording asset folders; the manifest rebuild; statistics.
#include "CacheTestSupport.h"

#include "Store/CacheFileSystem.h"
#include "Store/CacheManifestRebuildFlight.h"
#include "Store/CacheSizeAccounting.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <mutex>

namespace tarvo::test {
namespace {

using Stats = CacheMaintenance::Stats;

// Adds no set-up to the shared fixture, so each test brings the files, manifest rows and epoch it
// needs.
class CacheMaintenanceTest : public CacheFixture {};

TEST_F(CacheMaintenanceTest, EntriesListAssetFoldersOnlyAndSkipTransientFiles)
{
    writeAssetFile(root(), "a", "thumb.jpg", 100, 1'000);
    writeAssetFile(root(), "a", "preview.jpg", 50, 2'000);
    // Larger and newer than the real files, so counting it by mistake would show in both the size
    // and the time.
    writeAssetFile(root(), "a", ".tmp-quarantine-thumb.jpg-X.jpg", 999, 9'000);
    writeAssetFile(root(), "only-temporary", ".tmp-1.jpg", 10, 5'000);
    writeAssetFile(root(), ".evicting-0F0E0D0C-0B0A-0908-0706-050403020100", "x", 10);
    ASSERT_TRUE(writeFile(root() + "/plain-file", "x"));

    const std::vector<CacheMaintenance::Entry> entries = maintenance().entries();
    ASSERT_EQ(entries.size(), 2u);
    // The order of the entries is not promised, so they are looked up by identifier.
    QHash<QString, CacheMaintenance::Entry> byID;
    for (const auto& entry : entries)
        byID.insert(entry.id, entry);
    // The size is the sum 100 + 50 and the time is that of the newest file, 2000 and not 1000.
    EXPECT_EQ(byID["a"], (CacheMaintenance::Entry{"a", root() + "/a", 150, 2'000.0}));
    // A folder with nothing but temporary files is still listed, with no bytes and the earliest
    // time.
    EXPECT_EQ(byID["only-temporary"], (CacheMaintenance::Entry{"only-temporary", root() + "/only-temporary",
                                                               0, CacheMaintenance::distantPast}));

    EXPECT_TRUE(CacheMaintenance(parent() + "/missing", db).entries().empty());
}

// Recording a folder copies its present state into the manifest: a folder on disk adds or updates
// a row, a vanished one loses its row. The epoch passed in guards against late calls from before a
// clear.
TEST_F(CacheMaintenanceTest, RecordingFollowsTheFolderAndRespectsTheEpoch)
{
    writeAssetFile(root(), "only-temporary", ".tmp-1.jpg", 10, 5'000);
    maintenance().recordDirectory("only-temporary", 0);
    EXPECT_EQ(manifestRowsOf(*db).value(0).mtimeMs, 0.0);

    writeAssetFile(root(), "a", "thumb.jpg", 300, 1'000);
    maintenance().recordDirectory("a", 0);
    EXPECT_EQ(manifestOf(*db).totalBytes, 300);
    EXPECT_EQ(manifestOf(*db).dirCount, 2);

    ASSERT_TRUE(QDir(root() + "/a").removeRecursively());
    // Raises the epoch in the manifest alone, as if a clear had happened since the caller took its
    // value of 0.
    execOn(*db, "UPDATE cache_manifest SET clear_epoch = 1;");
    maintenance().recordDirectory("a", 0); // older than the manifest: nothing happens
    EXPECT_EQ(manifestOf(*db).totalBytes, 300);
    // With the current epoch the missing folder is noticed: the total falls from 300 to 0 and the
    // count from 2 to 1.
    maintenance().recordDirectory("a", 1);
    EXPECT_EQ(manifestOf(*db).totalBytes, 0);
    EXPECT_EQ(manifestOf(*db).dirCount, 1);
}

// A manifest that missed a write can no longer be trusted, so the failure has to clear its
// validity flag. It starts out valid so that the change can be seen.
TEST_F(CacheMaintenanceTest, AFailingManifestWriteLeavesTheManifestInvalid)
{
    ASSERT_TRUE(db->resetCacheManifest(0)); // valid
    execOn(*db,
           "CREATE TRIGGER refuse BEFORE INSERT ON cache_entry BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    writeAssetFile(root(), "a", "thumb.jpg", 10);
    maintenance().recordDirectory("a", 0);
    EXPECT_FALSE(manifestOf(*db).valid);

    // A refused stale epoch is no failure: the manifest stays valid.
    ASSERT_TRUE(db->resetCacheManifest(5));
    // The trigger is still in place, but epoch 4 is older than 5, so the call gives up before it
    // inserts anything.
    maintenance().recordDirectory("a", 4);
    EXPECT_TRUE(manifestOf(*db).valid);
}

// Without a catalogue the figures come from walking the disk. The rebuild reports 40 bytes in one
// folder but applied as false, and stats() is not pending because no rebuild is coming to wait
// for.
TEST_F(CacheMaintenanceTest, WithoutACatalogueNothingIsRecordedOrPending)
{
    CacheSizeAccounting::setDatabase(nullptr);
    const CacheMaintenance diskOnly(root());
    writeAssetFile(root(), "a", "thumb.jpg", 40);
    diskOnly.recordDirectory("a", 0);
    EXPECT_TRUE(manifestRowsOf(*db).isEmpty());
    EXPECT_EQ(diskOnly.rebuildManifestFromDiskReportingApply(),
              (CacheMaintenance::RebuildResult{{40, 1, false}, false}));
    EXPECT_FALSE(CacheManifestRebuildFlight::schedule(root(), nullptr));
    EXPECT_EQ(diskOnly.stats(), (Stats{40, 1, false}));

    // Created before the shared catalogue was set, it keeps working from the disk alone.
    CacheSizeAccounting::setDatabase(db);
    // The object keeps the absence of a catalogue it had at construction; setting the shared one
    // later does not reach it.
    EXPECT_FALSE(diskOnly.database());
}

TEST_F(CacheMaintenanceTest, RebuildAppliesAWalkAndKeepsRecordsMadeDuringIt)
{
    writeAssetFile(root(), "a", "thumb.jpg", 100, 1'000);
    writeAssetFile(root(), "b", "thumb.jpg", 20, 1'000);
    // This row has no folder on disk. The walk must remove it, giving 100 + 20 = 120 and not 125.
    execOn(*db, "INSERT INTO cache_entry (asset_id, bytes, mtime_ms, last_seq) VALUES ('gone', 5, 1, 0);");
    const auto result = maintenance().rebuildManifestFromDiskReportingApply();
    EXPECT_EQ(result, (CacheMaintenance::RebuildResult{{120, 2, false}, true}));
    EXPECT_EQ(manifestOf(*db), (Database::CacheManifestStats{120, 2, true, 0}));

    // A walk that overlaps a clear is refused by the epoch.
    CacheSizeAccounting::adoptEpoch(0);
    // The manifest moves to epoch 1 while the process still holds 0, the state a walk is in when a
    // clear passes it.
    ASSERT_TRUE(db->resetCacheManifestAndBumpEpoch());
    execOn(*db, "UPDATE cache_manifest SET valid = 0;");
    EXPECT_FALSE(maintenance().rebuildManifestFromDiskReportingApply().applied);
    // Once the process has caught up with epoch 1, the same rebuild is accepted.
    CacheSizeAccounting::adoptEpoch(1);
    EXPECT_TRUE(maintenance().rebuildManifestFromDiskReportingApply().applied);
}

// Two calls to stats() and one direct request meet a single rebuild in flight. Callers get a
// pending answer with zero figures at once instead of waiting for the walk.
TEST_F(CacheMaintenanceTest, AnInvalidManifestIsPendingAndRebuiltOnceWhateverTheNumberOfCallers)
{
    writeAssetFile(root(), "a", "thumb.jpg", 70);
    ASSERT_TRUE(db->invalidateCacheManifest());
    {
        // Holding the catalogue keeps the background rebuild waiting at its first read.
        std::lock_guard hold(db->connectionLock());
        EXPECT_EQ(maintenance().stats(), (Stats{0, 0, true}));
        ASSERT_TRUE(CacheManifestRebuildFlight::inFlight(root()));
        EXPECT_EQ(maintenance().stats(), (Stats{0, 0, true}));
        // The trailing slash must not make this a different root, or a second rebuild would start
        // beside the first.
        EXPECT_FALSE(CacheManifestRebuildFlight::schedule(root() + u'/', db));
        // A timeout of 0 just asks, and the answer is no while the rebuild is held up.
        EXPECT_FALSE(CacheManifestRebuildFlight::waitIdle(root(), 0));
    }
    // The lock has to be released before this wait, since the rebuild cannot read the catalogue
    // until then. waitIdle() takes seconds, hence the division.
    EXPECT_TRUE(CacheManifestRebuildFlight::waitIdle(root(), backgroundDeadlineMs / 1000.0));
    EXPECT_EQ(manifestOf(*db), (Database::CacheManifestStats{70, 1, true, 0}));
    EXPECT_EQ(maintenance().stats(), (Stats{70, 1, false}));
}

TEST_F(CacheMaintenanceTest, StatsAnswerFromATrustedManifestAndReadOnlyStatsWalkOtherwise)
{
    // These figures match nothing on disk, so getting them back shows that the manifest answered
    // and no walk took place.
    execOn(*db, "UPDATE cache_manifest SET total_bytes = 1000000, dir_count = 3, valid = 1;");
    EXPECT_EQ(maintenance().stats(), (Stats{1000000, 3, false}));
    EXPECT_EQ(maintenance().quickStats(), (Stats{1000000, 3, false}));
    EXPECT_FALSE(CacheManifestRebuildFlight::inFlight(root()));

    writeAssetFile(root(), "a", "thumb.jpg", 70);
    ASSERT_TRUE(db->invalidateCacheManifest());
    EXPECT_EQ(maintenance().quickStats(), std::nullopt);
    // With the manifest invalid, the read-only call measures the disk itself and gives final
    // figures instead of a pending answer.
    EXPECT_EQ(maintenance().statsReadOnly(), (Stats{70, 1, false}));
    EXPECT_FALSE(CacheManifestRebuildFlight::inFlight(root())); // the read-only figures schedule nothing
}

TEST_F(CacheMaintenanceTest, StatsRepairAMissingRoot)
{
    ASSERT_TRUE(QDir(root()).removeRecursively());
    // The read-only call reports zeros for a missing root and leaves it missing; creating it is
    // left to stats().
    EXPECT_EQ(maintenance().statsReadOnly(), (Stats{0, 0, false}));
    EXPECT_FALSE(QFile::exists(root()));

    // The manifest claims 500 bytes for a root that no longer exists. The repair treats this like
    // a clear: the figures are reset and the epoch goes from 3 to 4, so late records from before
    // are refused.
    execOn(*db, "UPDATE cache_manifest SET total_bytes = 500, dir_count = 2, valid = 1, clear_epoch = 3;");
    EXPECT_EQ(maintenance().stats(), (Stats{0, 0, false}));
    EXPECT_TRUE(QFileInfo(root()).isDir());
    EXPECT_TRUE(CacheMaintenance::isExcludedFromBackup(root()));
    EXPECT_EQ(manifestOf(*db), (Database::CacheManifestStats{0, 0, true, 4}));
    EXPECT_EQ(CacheSizeAccounting::clearEpoch(), 4u);
}

// An interrupted clear leaves a moved-aside tree beside the root. The two halves differ in whether
// the root is empty, and both must end with figures that match the disk and the sibling gone.
TEST_F(CacheMaintenanceTest, StatsRepairTheShapesAnInterruptedClearLeaves)
{
    ASSERT_TRUE(CacheMaintenance::applyAndVerifyBackupExclusion(root()));
    const QString sibling = parent() + "/.clearing-00000000-0000-4000-8000-000000000001";
    writeAssetFile(sibling, "old", "thumb.jpg", 10);

    // An empty root beside a moved-aside tree: reset under a new epoch, pending until the sweep.
    execOn(*db, "UPDATE cache_manifest SET total_bytes = 10, dir_count = 1, valid = 1;");
    // The stale 10 bytes are dropped at once, but the answer stays pending because the sibling
    // still has to be swept.
    EXPECT_EQ(maintenance().stats(), (Stats{0, 0, true}));
    EXPECT_EQ(CacheSizeAccounting::clearEpoch(), 1u);
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(sibling); }, backgroundDeadlineMs));
    // The sweep schedules the rebuild after it removes the tree: wait for the figures, not a moment.
    EXPECT_TRUE(waitUntil(
        [&] {
            // A rebuild may not have been scheduled yet when this returns, so the pair of waiting
            // and asking is repeated until the figures are final.
            waitForRebuild();
            return maintenance().stats() == Stats{0, 0, false};
        },
        backgroundDeadlineMs));

    // A root that still holds folders beside such a tree: the manifest is not trusted.
    writeAssetFile(sibling, "old", "thumb.jpg", 10);
    writeAssetFile(root(), "kept", "thumb.jpg", 5);
    // The kept folder's 5 bytes are not reported yet: pending answers carry zeros, not a partial
    // figure.
    EXPECT_EQ(maintenance().stats(), (Stats{0, 0, true}));
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(sibling); }, backgroundDeadlineMs));
    EXPECT_TRUE(waitUntil(
        [&] {
            waitForRebuild();
            // The final figures hold the kept folder alone; the 10 bytes of the sibling are not
            // counted.
            return maintenance().stats() == Stats{5, 1, false};
        },
        backgroundDeadlineMs));
}

} // namespace
} // namespace tarvo::test
