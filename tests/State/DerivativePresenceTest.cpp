// The indexing rule and the reconciliation of derivative flags against the files in the cache,
// with the catalogue writes observed through SQLite's own hooks.

#include "State/DerivativePresence.h"
#include "Store/Database.h"
#include "Store/DerivativeStore.h"
#include "Store/IdentityTypes.h"
#include "support/Photos.h"
#include "support/TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace tarvo {
namespace {

using DerivativePresence::needsIndex;

// The number decides the file name, padded to four digits: 7 gives IMG_0007.NEF. The same number
// therefore names the same photo in each test.
Asset catalogued(int number, std::int64_t size = 100)
{
    return test::photo(QStringLiteral("/shoot"),
                       QStringLiteral("IMG_%1.NEF").arg(number, 4, 10, QLatin1Char('0')), {.size = size});
}

// Puts one value in all three flags; none means that presence is still undetermined. Status is
// ready and analysed is true, so such a row can need indexing only because of its files. Size and
// modification time are copied, so the row matches the catalogue until a test alters them.
DerivativePresenceRow rowFor(const Asset& asset, std::optional<bool> flags = std::nullopt)
{
    return {asset.id, asset.size, asset.mtimeMs, flags, flags, flags, AssetStatus::ready, true};
}

// The content is no real image: reconciling looks at whether the files are there. A failed
// assertion leaves only this helper, not the calling test.
void writeDerivatives(const QString& id, const QStringList& names)
{
    for (const QString& name : names)
        ASSERT_TRUE(test::writeFile(DerivativeStore::directory(id) + u'/' + name, "jpeg"));
}

// Reads the column itself, so that a test can tell what was written from what the result merely
// reports. An empty value means the column is still null.
std::optional<std::int64_t> storedPreviewFlag(Database& database, const QString& id)
{
    auto statement = database.prepare("SELECT has_preview FROM assets WHERE id = ?1;");
    EXPECT_TRUE(statement.has_value());
    Database::bindText(*statement, 1, id);
    EXPECT_EQ(statement->step(), SQLITE_ROW);
    return Database::columnInt(*statement, 0);
}

// Rows of "assets" changed by each committed transaction, in order.
struct TransactionLog {
    // The hooks keep the address of this object, so it must stay in place while the connection is
    // writing. SQLite holds one hook of each kind per connection, and a later registration
    // replaces the earlier one.
    explicit TransactionLog(sqlite3* handle)
    {
        sqlite3_update_hook(
            handle,
            [](void* self, int, const char*, const char* table, sqlite3_int64) {
                // Rows are counted as they change, before it is known whether their transaction
                // will commit. Changes to other tables are left out.
                if (std::string_view(table) == "assets")
                    ++static_cast<TransactionLog*>(self)->pending;
            },
            this);
        sqlite3_commit_hook(
            handle,
            [](void* self) {
                auto* log = static_cast<TransactionLog*>(self);
                // Takes the count and sets it back to zero in one step, so the next transaction
                // starts afresh.
                log->committed.push_back(std::exchange(log->pending, 0));
                if (log->onCommit)
                    log->onCommit();
                // Zero lets the commit go on; any other value would turn it into a rollback.
                return 0;
            },
            this);
        // Without this reset, rows changed before a failure would be added to the next transaction
        // that commits.
        sqlite3_rollback_hook(
            handle, [](void* self) { static_cast<TransactionLog*>(self)->pending = 0; }, this);
    }
    int pending = 0;
    std::vector<int> committed;
    // Runs inside the commit hook, while the commit is still under way, so it must not use the
    // database connection.
    std::function<void()> onCommit;
};

QList<DerivativePresenceRow> undeterminedRows(const QList<Asset>& assets)
{
    QList<DerivativePresenceRow> rows;
    for (const Asset& asset : assets)
        rows.append(rowFor(asset));
    return rows;
}

class ReconcileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The store root lives for the whole process and the photos of every test share their
        // identifiers: files an earlier test wrote would count as present here.
        QDir root(DerivativeStore::cacheRoot());
        ASSERT_TRUE(root.removeRecursively());
        ASSERT_TRUE(QDir().mkpath(root.path()));
        auto opened = Database::open(std::nullopt);
        ASSERT_TRUE(opened.has_value());
        database = *opened;
    }
    // Stores the photos with no flags determined, so has_preview stays null until a reconciliation
    // writes it. That null is how the tests recognise a row that was not reached.
    QList<Asset> catalogue(int count, int first = 0)
    {
        QList<Asset> assets;
        for (int i = 0; i < count; ++i)
            assets.append(catalogued(first + i));
        EXPECT_TRUE(database->upsert(assets).has_value());
        return assets;
    }
    std::shared_ptr<Database> database;
};

TEST(NeedsIndex, OnlyAReadyAnalysedPhotoWithPreviewAndThumbnailIsDone)
{
    EXPECT_FALSE(needsIndex(AssetStatus::ready, true, true, true));
    EXPECT_TRUE(needsIndex(AssetStatus::ready, false, true, true));
    EXPECT_TRUE(needsIndex(AssetStatus::ready, true, false, true));
    EXPECT_TRUE(needsIndex(AssetStatus::ready, true, true, false));
    for (AssetStatus status : {AssetStatus::pending, AssetStatus::indexing, AssetStatus::error})
        EXPECT_TRUE(needsIndex(status, true, true, true));

    Asset undetermined = catalogued(1);
    undetermined.status = AssetStatus::ready;
    // A perceptual hash is what marks a photo as analysed; the copy without it is listed below.
    undetermined.phash = QStringLiteral("00ff");
    Asset missingPreview = undetermined;
    missingPreview.id = QStringLiteral("missing-preview");
    missingPreview.hasPreview = false;
    Asset unanalysed = undetermined;
    unanalysed.id = QStringLiteral("unanalysed");
    unanalysed.phash.reset();
    // An undetermined flag does not count as missing: the first photo is left out, while the one
    // whose preview flag is explicitly false is listed.
    const QList<Asset> needing =
        DerivativePresence::assetsNeedingIndex({undetermined, missingPreview, unanalysed});
    ASSERT_EQ(needing.size(), 2);
    EXPECT_EQ(needing.at(0).id, QStringLiteral("missing-preview"));
    EXPECT_EQ(needing.at(1).id, QStringLiteral("unanalysed"));
}

TEST_F(ReconcileTest, CorrectsOnlyRowsThatDifferFromTheDisk)
{
    const QList<Asset> assets = catalogue(4);
    const QStringList all{QStringLiteral("preview.jpg"), QStringLiteral("thumb.jpg"),
                          QStringLiteral("grid.jpg")};
    writeDerivatives(assets[0].id, all);                                                          // matches
    writeDerivatives(assets[1].id, {QStringLiteral("preview.jpg"), QStringLiteral("thumb.jpg")}); // no grid
    writeDerivatives(assets[2].id,
                     {QStringLiteral("thumb.jpg"), QStringLiteral("grid.jpg")}); // preview deleted
    writeDerivatives(assets[3].id, all);

    // Its flags agree with the disk, but being unanalysed it would need indexing by the rule. It
    // stays out of the set because only corrected rows are considered.
    DerivativePresenceRow unanalysedMatch = rowFor(assets[0], true);
    unanalysedMatch.analysed = false;
    const QList<DerivativePresenceRow> rows{unanalysedMatch, rowFor(assets[1], true), rowFor(assets[2], true),
                                            rowFor(assets[3])};
    const DerivativePresence::Result result = DerivativePresence::reconcile(rows, database);

    EXPECT_EQ(result.updated.at(0), rows.at(0)); // matching flags: untouched, never needs indexing here
    EXPECT_EQ(result.updated.at(1).hasGrid, false);
    EXPECT_EQ(result.updated.at(2).hasPreview, false);
    EXPECT_EQ(result.updated.at(3).hasPreview, true); // undetermined is always corrected
    // The second row lost only its grid image, which the indexing rule does not ask for. It is
    // corrected but not listed.
    EXPECT_EQ(result.needsIndexIDs, QSet<QString>{assets[2].id});
    EXPECT_EQ(storedPreviewFlag(*database, assets[2].id), 0);
    EXPECT_EQ(storedPreviewFlag(*database, assets[3].id), 1);
}

TEST_F(ReconcileTest, WritesInChunksOf900AndSkipsRowsWhoseFileChanged)
{
    const QList<Asset> assets = catalogue(2000);
    const QList<DerivativePresenceRow> rows = undeterminedRows(assets);
    // Attached after the photos are stored, so that insert is not in the log.
    TransactionLog log(database->handle());

    const DerivativePresence::Result result = DerivativePresence::reconcile(rows, database);
    // Every row is undetermined and so needs a write: 2000 = 900 + 900 + 200.
    EXPECT_EQ(log.committed, (std::vector<int>{900, 900, 200}));
    EXPECT_EQ(storedPreviewFlag(*database, assets[1999].id), 0);
    EXPECT_EQ(result.needsIndexIDs.size(), 2000);

    // A row read before its file changed corrects nothing in the catalogue.
    QList<DerivativePresenceRow> stale{rowFor(assets[0], false), rowFor(assets[1], false)};
    // One row differs from the catalogue in size, the other in modification time; either is enough
    // to block the write. The correction still shows in the result, since the preview is now on
    // disk, but the stored flag keeps the 0 of the first pass.
    stale[0].size += 1;
    stale[1].mtimeMs += 1;
    writeDerivatives(assets[0].id, {QStringLiteral("preview.jpg")});
    writeDerivatives(assets[1].id, {QStringLiteral("preview.jpg")});
    const DerivativePresence::Result skipped = DerivativePresence::reconcile(stale, database);
    EXPECT_EQ(skipped.updated.at(0).hasPreview, true);
    EXPECT_EQ(storedPreviewFlag(*database, assets[0].id), 0);
    EXPECT_EQ(storedPreviewFlag(*database, assets[1].id), 0);
}

TEST_F(ReconcileTest, AFailingChunkIsRolledBackWhileTheOthersCommit)
{
    const QList<Asset> assets = catalogue(2000);
    const QList<DerivativePresenceRow> rows = undeterminedRows(assets);
    // Index 1000 falls in the second chunk, which covers 900 to 1799.
    const QString poisoned = assets[1000].id;
    // The trigger makes the update of this one photo fail. Being temporary, it exists only on this
    // connection, so the reconciliation has to write through the same one.
    ASSERT_TRUE(
        database
            ->exec(QByteArrayLiteral("CREATE TEMP TRIGGER poison BEFORE UPDATE ON assets WHEN OLD.id = '") +
                   poisoned.toUtf8() + QByteArrayLiteral("' BEGIN SELECT RAISE(ABORT, 'poisoned'); END;"))
            .has_value());
    TransactionLog log(database->handle());

    const DerivativePresence::Result result = DerivativePresence::reconcile(rows, database);
    EXPECT_EQ(log.committed, (std::vector<int>{900, 200}));
    EXPECT_EQ(storedPreviewFlag(*database, assets[901].id), std::nullopt); // rolled back with its chunk
    EXPECT_EQ(storedPreviewFlag(*database, assets[1999].id), 0);
    EXPECT_EQ(result.updated.at(901).hasPreview, false); // the result still carries every correction
}

TEST_F(ReconcileTest, CancellationStopsTheWritesButKeepsCommittedChunks)
{
    const QList<Asset> assets = catalogue(2000);
    const QList<DerivativePresenceRow> rows = undeterminedRows(assets);

    std::stop_source early;
    // The stop is requested before the call, so the rows come back exactly as given, without even
    // the corrections in memory.
    early.request_stop();
    TransactionLog log(database->handle());
    const DerivativePresence::Result untouched =
        DerivativePresence::reconcile(rows, database, early.get_token());
    EXPECT_EQ(untouched.updated, rows);
    EXPECT_TRUE(log.committed.empty());

    std::stop_source midway;
    // The stop arrives during the first commit. That commit still completes, and the request is
    // noticed before the second chunk is written: index 0 is stored, while index 900, the first of
    // the next chunk, stays null.
    log.onCommit = [&] { midway.request_stop(); };
    DerivativePresence::reconcile(rows, database, midway.get_token());
    EXPECT_EQ(log.committed, std::vector<int>{900});
    EXPECT_EQ(storedPreviewFlag(*database, assets[0].id), 0);
    EXPECT_EQ(storedPreviewFlag(*database, assets[900].id), std::nullopt);
}

} // namespace
} // namespace tarvo
