// The manifest tables of the catalogue: epochs, sequence numbers and totals.
#include "CacheTestSupport.h"

#include <gtest/gtest.h>

namespace tarvo::test {
namespace {

using Entry = Database::CacheManifestEntry;

// SetUp gives each test a newly opened in-memory catalogue, so epoch and sequence counter both
// start at 0 and the exact numbers expected below hold in whatever order the tests run. Raw SQL is
// used where a test needs a state the manifest calls would not produce by themselves.
class CacheManifestTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = memoryCatalogue();
        ASSERT_TRUE(db);
    }
    // Reloads the table on each call, so the answer reflects the writes made so far. A missing ID
    // gives nullopt, which lets EXPECT_TRUE(row("A")) serve as a presence check.
    std::optional<Entry> row(const QString& id)
    {
        for (const Entry& entry : manifestRowsOf(*db))
            if (entry.assetID == id)
                return entry;
        return std::nullopt;
    }
    // Changes the epoch alone. Unlike a reset it leaves rows, totals and counter in place, so a
    // caller still passing the older epoch becomes stale while there is data left to protect.
    void setEpoch(int epoch)
    {
        execOn(*db, "UPDATE cache_manifest SET clear_epoch = " + QByteArray::number(epoch) + ";");
    }

    std::shared_ptr<Database> db;
};

TEST_F(CacheManifestTableTest, UpsertMovesTotalsAndStampsSequenceWithoutTouchingValidity)
{
    // The stats compare total bytes, directory count, validity flag and epoch, in that order. The
    // last field of an Entry is the sequence number stamped by the write.
    EXPECT_EQ(db->upsertCacheManifestEntry("A", 1000, 5.0, 0), true);
    EXPECT_EQ(row("A"), (Entry{"A", 1000, 5.0, 1}));
    EXPECT_EQ(manifestOf(*db), (Database::CacheManifestStats{1000, 1, false, 0}));

    // A second write for the same ID replaces the row: the total becomes 1000 - 1000 + 600 = 600,
    // the count stays 1 and the sequence moves on to 2.
    EXPECT_EQ(db->upsertCacheManifestEntry("A", 600, 6.0, 0), true);
    EXPECT_EQ(row("A"), (Entry{"A", 600, 6.0, 2}));
    EXPECT_EQ(manifestOf(*db), (Database::CacheManifestStats{600, 1, false, 0}));
}

TEST_F(CacheManifestTableTest, StaleEpochChangesNothing)
{
    ASSERT_TRUE(db->upsertCacheManifestEntry("A", 10, 1.0, 0));
    setEpoch(4);
    // The caller passes epoch 3 while the catalogue is at 4. That is reported as a false value
    // rather than an error, and no sequence number is used up.
    EXPECT_EQ(db->upsertCacheManifestEntry("B", 99, 1.0, 3), false);
    EXPECT_EQ(db->cacheManifestNextSeq(), 1);
    EXPECT_EQ(manifestRowsOf(*db).size(), 1);
    EXPECT_EQ(manifestOf(*db).totalBytes, 10);

    // This delete yields a success result even for a stale epoch, so only the surviving row shows
    // that nothing was removed.
    ASSERT_TRUE(db->deleteCacheManifestEntries({"A"}, 3));
    EXPECT_TRUE(row("A"));
    // The entry matches the stored row in every field, so the old epoch is the sole reason for the
    // empty set.
    EXPECT_EQ(db->deleteCacheManifestEntriesIfUnchanged({Entry{"A", 10, 1.0, 1}}, 3), QSet<QString>{});
    EXPECT_TRUE(row("A"));
    EXPECT_EQ(db->applyManifestRebuild({}, 0, 3), false);
    EXPECT_TRUE(row("A"));
}

TEST_F(CacheManifestTableTest, ResetBumpsEpochKeepsCounterAndCreatesMissingRow)
{
    ASSERT_TRUE(db->upsertCacheManifestEntry("A", 10, 1.0, 0));
    setEpoch(4);
    // The epoch goes from 4 to 5 and the emptied manifest counts as valid. The counter stays at 1,
    // so numbers handed out before the reset are not handed out again.
    EXPECT_EQ(db->resetCacheManifestAndBumpEpoch(), 5u);
    EXPECT_EQ(manifestOf(*db), (Database::CacheManifestStats{0, 0, true, 5}));
    EXPECT_TRUE(manifestRowsOf(*db).isEmpty());
    EXPECT_EQ(db->cacheManifestNextSeq(), 1);

    // Without its single row the manifest reads as zeros and not valid. The next reset has to
    // create the row, which gives epoch 0 + 1 = 1.
    execOn(*db, "DELETE FROM cache_manifest;");
    EXPECT_EQ(manifestOf(*db), (Database::CacheManifestStats{0, 0, false, 0}));
    EXPECT_EQ(db->cacheManifestNextSeq(), 0);
    EXPECT_EQ(db->resetCacheManifestAndBumpEpoch(), 1u);

    // This variant stores the epoch it is given instead of adding one to the old value.
    ASSERT_TRUE(db->resetCacheManifest(9));
    EXPECT_EQ(manifestOf(*db), (Database::CacheManifestStats{0, 0, true, 9}));
}

TEST_F(CacheManifestTableTest, RebuildKeepsRowsRecordedAfterTheWalkBegan)
{
    // The sequence numbers lie on both sides of 10, the number passed below as the start of the
    // walk: A was last written at 8, B at 12.
    execOn(*db, "INSERT INTO cache_entry (asset_id, bytes, mtime_ms, last_seq) VALUES "
                "('A', 100, 1, 8), ('B', 200, 2, 12);"
                "UPDATE cache_manifest SET next_seq = 12;");
    // The walk found B with another size (it was recorded after the walk started) and C.
    EXPECT_EQ(db->applyManifestRebuild({Entry{"B", 1, 1, 0}, Entry{"C", 300, 3, 0}}, 10, 0), true);
    // A is older than the walk and was not found by it, so it goes. B is newer, so its recorded
    // 200 bytes win over the walk's 1. C is new and gets the walk's start number.
    EXPECT_FALSE(row("A"));
    EXPECT_EQ(row("B"), (Entry{"B", 200, 2, 12}));
    EXPECT_EQ(row("C"), (Entry{"C", 300, 3, 10}));
    // The total is recomputed from the surviving rows, 200 + 300, and a finished rebuild turns the
    // validity flag on.
    EXPECT_EQ(manifestOf(*db), (Database::CacheManifestStats{500, 2, true, 0}));
}

TEST_F(CacheManifestTableTest, ConditionalDeleteOnlyRemovesUnchangedRowsAndTotalsNeverGoNegative)
{
    ASSERT_TRUE(db->upsertCacheManifestEntry("A", 100, 1, 0)); // last_seq 1
    ASSERT_TRUE(db->upsertCacheManifestEntry("A", 100, 1, 0)); // last_seq 2
    ASSERT_TRUE(db->upsertCacheManifestEntry("B", 50, 1, 0));  // last_seq 3
    // A still has the same size and time, but its sequence moved from 1 to 2, so it counts as
    // changed and stays. B matches at 3 and is removed, leaving 150 - 50 = 100 bytes.
    EXPECT_EQ(db->deleteCacheManifestEntriesIfUnchanged({Entry{"A", 100, 1, 1}, Entry{"B", 50, 1, 3}}, 0),
              QSet<QString>{"B"});
    EXPECT_EQ(manifestOf(*db).totalBytes, 100);
    EXPECT_EQ(manifestOf(*db).dirCount, 1);

    // The total is forced below what A holds, so subtracting its 100 bytes from 10 would give -90;
    // it has to stop at 0. Listing A twice must not upset the count either.
    execOn(*db, "UPDATE cache_manifest SET total_bytes = 10;");
    ASSERT_TRUE(db->deleteCacheManifestEntries({"A", "A"}, std::nullopt));
    EXPECT_EQ(manifestOf(*db).totalBytes, 0);
    EXPECT_EQ(manifestOf(*db).dirCount, 0);
}

TEST_F(CacheManifestTableTest, FailingWriteRollsBackAndNamesItsContext)
{
    // The trigger fires only for inserts into cache_entry, so cache_manifest stays writable and
    // the counter check at the end can tell whether both writes share one transaction.
    execOn(*db,
           "CREATE TRIGGER refuse BEFORE INSERT ON cache_entry BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    const auto result = db->upsertCacheManifestEntry("A", 10, 1, 0);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), 2);
    EXPECT_TRUE(result.error().what().startsWith("upsertCacheManifestEntry: "))
        << qPrintable(result.error().what());
    EXPECT_EQ(db->cacheManifestNextSeq(), 0); // the bump was rolled back
}

TEST_F(CacheManifestTableTest, RetentionRecordsDecodeTheAssetRows)
{
    execOn(*db, "INSERT INTO assets (id, path, last_known_path, location_state, inactive_at, filename, ext, "
                "size, mtimeMs, status, rating, label, pick) VALUES "
                "('a', '/p/a.nef', '/p/a.nef', 'active', NULL, 'a.nef', '.nef', 1, 1, 'ready', 0, '', 0),"
                "('b', NULL, '/p/b.nef', 'inactive', 1, 'b.nef', '.nef', 1, 1, 'ready', 3, 'Blue', -1),"
                "('c', NULL, '/p/c.nef', 'inactive', 1, 'c.nef', '.nef', 1, 1, 'ready', 0, NULL, 0);");
    const auto records = db->cacheRetentionRecords();
    ASSERT_TRUE(records) << qPrintable(records.error().what());
    // Keyed by ID, so the checks do not depend on the order of the records.
    QHash<QString, CacheAssetRetentionRecord> byID;
    for (const CacheAssetRetentionRecord& record : *records)
        byID.insert(record.id, record);
    ASSERT_EQ(byID.size(), 3);
    EXPECT_EQ(byID["a"],
              CacheAssetRetentionRecord("a", "/p/a.nef", IdentityLocationState::active, 0, std::nullopt,
                                        Pick::none, true)); // an empty label is still a decision
    EXPECT_EQ(byID["b"], CacheAssetRetentionRecord("b", std::nullopt, IdentityLocationState::inactive, 3,
                                                   LabelColor::blue, Pick::reject, true));
    // The final flag says whether the row carries a decision. Here rating and pick are 0 as in row
    // a, and only the NULL label in place of an empty one makes it false.
    EXPECT_EQ(byID["c"], CacheAssetRetentionRecord("c", std::nullopt, IdentityLocationState::inactive, 0,
                                                   std::nullopt, Pick::none, false));
}

} // namespace
} // namespace tarvo::test
