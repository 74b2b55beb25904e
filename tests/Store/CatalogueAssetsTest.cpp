/*
 * Checks how the catalogue merges folder scans, index results and user decisions into asset rows,
 * and how those rows are read back by folder. The tests store scanned assets with upsert, apply a
 * further write and compare the returned rows or a new folder query. Derived data belongs to one
 * size and modification time of a file and is dropped or refused when these differ, while ratings,
 * labels and picks outlive such a change. Tests that need a state the Database calls do not
 * produce use a catalogue file and alter it through a second, raw connection.
 */
#include "CatalogueTestSupport.h"
#include "Store/Database.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace tarvo;
using test::scannedAsset;

namespace {

std::shared_ptr<Database> memoryCatalogue()
{
    auto db = Database::open(std::nullopt);
    EXPECT_TRUE(db);
    return *db;
}

// Keeps the order of the list, so comparing two results checks their sorting as well as their
// content.
QStringList pathsOf(const QList<Asset>& assets)
{
    QStringList out;
    for (const Asset& asset : assets)
        out.append(asset.url);
    return out;
}

// Plays the indexer's part: fills in derived fields but leaves size and modification time alone,
// so the result still matches the stored row. hasGrid is false on purpose, to tell a known absence
// from an unset value.
Asset analysed(Asset asset)
{
    asset.status = AssetStatus::ready;
    asset.focusScore = 42;
    asset.regionScore = 40;
    asset.blurry = true;
    asset.phash = QStringLiteral("0011223344556677");
    asset.group = QStringLiteral("g_1");
    asset.hasPreview = true;
    asset.hasThumb = true;
    asset.hasGrid = false;
    asset.make = QStringLiteral("Nikon");
    return asset;
}

} // namespace

TEST(CatalogueAssets, UnchangedRescanWritesNothingAndReturnsTheSameRows)
{
    auto db = memoryCatalogue();
    const QList<Asset> scan{scannedAsset(QStringLiteral("/s/a.nef")),
                            scannedAsset(QStringLiteral("/s/b.nef"))};
    auto first = db->upsert(scan);
    ASSERT_TRUE(first);
    EXPECT_EQ(db->lastUpsertWriteCount(), 2);
    auto second = db->upsert(scan);
    ASSERT_TRUE(second);
    // The last count covers one call and drops to 0, while the cumulative one stays at 2 + 0 = 2
    // until it is reset.
    EXPECT_EQ(db->lastUpsertWriteCount(), 0);
    EXPECT_EQ(db->cumulativeUpsertWriteCount(), 2);
    EXPECT_EQ(*first, *second);
    db->resetCumulativeUpsertWriteCount();
    EXPECT_EQ(db->cumulativeUpsertWriteCount(), 0);
}

TEST(CatalogueAssets, ChangedFileLosesDerivedDataButKeepsDecisions)
{
    auto db = memoryCatalogue();
    Asset asset = scannedAsset(QStringLiteral("/s/a.nef"));
    ASSERT_TRUE(db->upsert({asset}));
    ASSERT_TRUE(db->saveIndexResult(analysed(asset)));
    ASSERT_TRUE(db->setCulling(asset.id, 4, LabelColor::green, Pick::pick, true));

    // The order matters: the unchanged pass needs the derived data that the second pass wipes. A
    // shift of a thousandth of a millisecond already counts as another file, so times are compared
    // without rounding.
    for (double delta : {0.0, 0.001}) {
        SCOPED_TRACE(delta);
        Asset touched = asset;
        touched.mtimeMs += delta;
        auto rows = db->upsert({touched});
        ASSERT_TRUE(rows);
        const Asset& row = rows->front();
        EXPECT_EQ(row.rating, 4);
        EXPECT_EQ(row.label, LabelColor::green);
        EXPECT_EQ(row.pick, Pick::pick);
        EXPECT_EQ(row.make, QStringLiteral("Nikon")); // capture metadata waits for the indexer
        if (delta == 0) {
            EXPECT_EQ(row.status, AssetStatus::ready);
            EXPECT_EQ(row.phash, QStringLiteral("0011223344556677"));
            EXPECT_EQ(row.hasGrid, false);
        } else {
            EXPECT_EQ(row.status, AssetStatus::pending);
            EXPECT_FALSE(row.phash || row.focusScore || row.regionScore || row.group);
            EXPECT_FALSE(row.blurry);
            // hasThumb is an optional, so this asks for no value at all; a stored false would fail
            // here. After a change nothing is known about the old derivatives.
            EXPECT_FALSE(row.hasPreview || row.hasThumb || row.hasGrid);
            EXPECT_EQ(row.mtimeMs, touched.mtimeMs);
        }
    }
}

TEST(CatalogueAssets, LargeScansAreLookedUpInSlices)
{
    auto db = memoryCatalogue();
    QList<Asset> scan;
    // The numbers are not padded, so the scan is in natural order but not in text order, which
    // would put IMG_10 before IMG_2. The rows must come back in this same order.
    for (int i = 0; i < 2000; ++i)
        scan.append(scannedAsset(QStringLiteral("/big/IMG_%1.NEF").arg(i)));
    auto rows = db->upsert(scan);
    ASSERT_TRUE(rows);
    EXPECT_EQ(pathsOf(*rows), pathsOf(scan));
    // A row missed at the edge of a slice would look new and be written again, so a count of 0
    // shows that all 2000 were found.
    ASSERT_TRUE(db->upsert(scan));
    EXPECT_EQ(db->lastUpsertWriteCount(), 0);
    EXPECT_EQ(db->assetsForFolder(QStringLiteral("/big"))->size(), 2000);
}

TEST(CatalogueAssets, SnapshotKeepsRowsTheScanCouldNotConfirm)
{
    auto db = memoryCatalogue();
    const Asset a = scannedAsset(QStringLiteral("/s/a.nef"));
    const Asset b = scannedAsset(QStringLiteral("/s/sub/b.nef"));
    const Asset c = scannedAsset(QStringLiteral("/s/c.nef"));
    ASSERT_TRUE(db->upsert({a, b, c}));

    // A scan holds the assets found, whether the walk was completed, and the paths whose stat
    // failed. A row missing from the scan is left out only if the walk was complete and its path
    // is not among the failures.
    struct Case {
        const char* name;
        CatalogueScan scan;
        QStringList expected;
    };
    const std::vector<Case> cases{
        {"complete", {{c}, true, {}}, {c.url}},
        {"one stat failure", {{c}, true, {b.url}}, {c.url, b.url}},
        {"incomplete walk", {{c}, false, {}}, {a.url, c.url, b.url}},
    };
    // The cases share one catalogue. Row a is absent from the first two results yet returns in the
    // third, so a snapshot leaves unconfirmed rows out of its result without deleting them.
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto rows = db->upsertScanSnapshot(testCase.scan, QStringLiteral("/s"));
        ASSERT_TRUE(rows);
        EXPECT_EQ(pathsOf(*rows), testCase.expected);
    }
}

TEST(CatalogueAssets, FolderQueriesHoldExactlyTheTreeBelowTheFolder)
{
    auto db = memoryCatalogue();
    // The paths are near misses for a prefix search: /a/bc begins with the text /a/b, /a/b is
    // itself an asset and not below that folder, and /aXb would match /a_b if the underscore acted
    // as a LIKE wildcard.
    for (const char* path :
         {"/a/b/x.nef", "/a/b/c/y.nef", "/a/bc/z.nef", "/a/b", "/top.jpg", "/a_b/u.nef", "/aXb/v.nef"})
        ASSERT_TRUE(db->upsert({scannedAsset(QString::fromUtf8(path))}));

    struct Case {
        const char* folder;
        QStringList expected;
    };
    // The root and a trailing separator name the same trees as the plain path.
    const std::vector<Case> cases{
        {"/a/b", {"/a/b/c/y.nef", "/a/b/x.nef"}},
        {"/a/b/", {"/a/b/c/y.nef", "/a/b/x.nef"}},
        {"/a_b", {"/a_b/u.nef"}},
        {"/", {"/a/b", "/a/b/c/y.nef", "/a/b/x.nef", "/a/bc/z.nef", "/a_b/u.nef", "/aXb/v.nef", "/top.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(pathsOf(*db->assetsForFolder(QString::fromUtf8(c.folder))), c.expected);
        // The LIKE form must return the same rows in the same order, which ties the two queries
        // together for every folder in the table.
        EXPECT_EQ(pathsOf(*db->assetsForFolderLegacyLike(QString::fromUtf8(c.folder))), c.expected);
    }
}

TEST(CatalogueAssets, NaturalOrderAndStability)
{
    Asset ten = scannedAsset(QStringLiteral("/s/IMG_10.NEF"));
    Asset nine = scannedAsset(QStringLiteral("/s/IMG_9.NEF"));
    Asset twinA = scannedAsset(QStringLiteral("/s/twin.nef"));
    twinA.id = QStringLiteral("first");
    // The twins share a path and differ only in ID, so the sort sees equal keys and has to keep
    // them in input order.
    Asset twinB = twinA;
    twinB.id = QStringLiteral("second");
    const QList<Asset> sorted = Database::naturalSorted({ten, twinA, nine, twinB});
    ASSERT_EQ(sorted.size(), 4);
    // Digits compare as numbers, 9 before 10; plain text order would put IMG_10 first.
    EXPECT_EQ(sorted[0].url, nine.url);
    EXPECT_EQ(sorted[1].url, ten.url);
    EXPECT_EQ(sorted[2].id, QStringLiteral("first"));
    EXPECT_EQ(sorted[3].id, QStringLiteral("second"));
    // Already in order, equal keys included: nothing moves.
    const QList<Asset> again = Database::naturalSorted(sorted);
    ASSERT_EQ(again.size(), 4);
    for (qsizetype i = 0; i < again.size(); ++i)
        EXPECT_EQ(again[i].id, sorted[i].id);
}

TEST(CatalogueAssets, StaleResultsChangeNothing)
{
    auto db = memoryCatalogue();
    Asset asset = scannedAsset(QStringLiteral("/s/a.nef"));
    ASSERT_TRUE(db->upsert({asset}));
    Asset stale = analysed(asset);
    stale.mtimeMs += 5; // computed for a file that has changed since
    // A stale result is not an error: the call succeeds and writes nothing, so the row has to be
    // read back to see it. The presence batch below behaves the same way.
    ASSERT_TRUE(db->saveIndexResult(stale));
    ASSERT_TRUE(
        db->setDerivativePresenceBatch({{asset.id, asset.size, asset.mtimeMs + 5, true, true, true}}));
    const Asset row = db->assetsForFolder(QStringLiteral("/s"))->front();
    EXPECT_EQ(row.status, AssetStatus::pending);
    EXPECT_FALSE(row.phash);
    EXPECT_FALSE(row.hasPreview);

    // With the matching time the three flags (preview, thumbnail, grid) are applied one by one.
    // They take true, nullopt and false, so that unknown and absent stay distinct when read back.
    ASSERT_TRUE(
        db->setDerivativePresenceBatch({{asset.id, asset.size, asset.mtimeMs, true, std::nullopt, false}}));
    // A group assignment carries neither size nor time, so it is applied by ID alone.
    ASSERT_TRUE(db->setGroups({{asset.id, QStringLiteral("g_7")}}));
    const Asset updated = db->assetsForFolder(QStringLiteral("/s"))->front();
    EXPECT_EQ(updated.hasPreview, true);
    EXPECT_EQ(updated.hasThumb, std::nullopt);
    EXPECT_EQ(updated.hasGrid, false);
    EXPECT_EQ(updated.group, QStringLiteral("g_7"));
    EXPECT_TRUE(db->setGroups({}));
    EXPECT_TRUE(db->setDerivativePresenceBatch({}));
}

TEST(CatalogueAssets, DecisionWritesClampAndRefuseMissingOrQuarantinedRows)
{
    auto db = memoryCatalogue();
    Asset asset = scannedAsset(QStringLiteral("/s/a.nef"));
    ASSERT_TRUE(db->upsert({asset}));
    // Ratings are limited to the range -1 to 5: 9 is stored as 5, -4 as -1, and 3 is kept.
    for (auto [given, stored] : {std::pair{9, 5}, std::pair{-4, -1}, std::pair{3, 3}}) {
        ASSERT_TRUE(db->setCulling(asset.id, given, std::nullopt, Pick::reject, true));
        EXPECT_EQ(db->assetsForFolder(QStringLiteral("/s"))->front().rating, stored);
    }
    const QString quarantined = IdentityCatalogID::quarantineID(asset.url);
    for (const QString& id : {QStringLiteral("unknown"), quarantined}) {
        // The last argument decides what happens when no row matches: false lets the call succeed
        // without effect, true turns it into an error.
        EXPECT_TRUE(db->setCulling(id, 2, std::nullopt, Pick::none, false));
        auto refused = db->setCulling(id, 2, std::nullopt, Pick::none, true);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().what().startsWith(QStringLiteral("setCulling matched no asset row: ")));
    }
}

TEST(CatalogueAssets, AllActivePathsRefuseRowsWithoutIdentifier)
{
    QTemporaryDir dir;
    // A file rather than memory, so that a second connection can open the same catalogue.
    const QString path = dir.filePath(QStringLiteral("cull.sqlite"));
    auto db = *Database::open(path);
    Asset asset = scannedAsset(QStringLiteral("/s/a.nef"));
    ASSERT_TRUE(db->upsert({asset}));
    auto paths = db->allAssetPaths();
    ASSERT_TRUE(paths);
    EXPECT_EQ(*paths, (QList<std::pair<QString, QString>>{{asset.id, asset.url}}));

    test::RawConnection raw(path);
    raw.registerWriterVersion(6);
    // The row has a path but an empty ID, a state the scan does not create.
    ASSERT_EQ(raw.exec("INSERT INTO assets (id, path, last_known_path, filename, ext, size, mtimeMs) "
                       "VALUES ('', '/s/b.nef', '/s/b.nef', 'b.nef', '.nef', 1, 1);"),
              std::nullopt);
    // One bad row fails the whole call, even though a.nef is still valid; a list with a silent gap
    // would look complete.
    auto refused = db->allAssetPaths();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().what().startsWith(QStringLiteral("decode active asset path: ")));
}

TEST(CatalogueAssets, IdentifierHeldByAnotherRowFailsOrQuarantinesOnlyThatFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cull.sqlite"));
    auto db = *Database::open(path);
    const Asset gone = scannedAsset(QStringLiteral("/s/a.nef"));
    ASSERT_TRUE(db->upsert({gone}));
    ASSERT_TRUE(db->setCulling(gone.id, 5, LabelColor::red, Pick::pick, true));
    {
        // Identity made the row inactive: it keeps its identifier and decisions, but no path.
        test::RawConnection raw(path);
        raw.registerWriterVersion(6);
        ASSERT_EQ(raw.exec("UPDATE assets SET path = NULL, location_state = 'inactive', inactive_at = 1;"),
                  std::nullopt);
    }
    // Built from the same path as gone, so it carries the same ID. No row has that path any more,
    // so the asset counts as new and its insert collides with the inactive row.
    const Asset back = scannedAsset(QStringLiteral("/s/a.nef"));
    const Asset other = scannedAsset(QStringLiteral("/s/b.nef"));

    // By default the collision fails the whole call, b.nef included.
    auto failed = db->upsert({back, other});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().what().startsWith(QStringLiteral("upsert step: ")));

    auto merged = db->upsert({back, other}, Database::IdentifierConflict::quarantine);
    ASSERT_TRUE(merged) << merged.error().what().toStdString();
    ASSERT_EQ(merged->size(), 2);
    // The returning file is reported under a quarantine ID made from its path, with rating 0 and
    // not the 5 of the row that holds its real ID.
    EXPECT_EQ((*merged)[0].id, IdentityCatalogID::quarantineID(back.url));
    EXPECT_EQ((*merged)[0].rating, 0);
    EXPECT_EQ((*merged)[1].id, other.id);
    // Only b.nef is written. The count of 1 also shows that the failed call above left nothing
    // behind, since an already stored b.nef would have counted 0.
    EXPECT_EQ(db->lastUpsertWriteCount(), 1);

    test::RawConnection raw(path, true);
    // State, rating and label are joined into one string, so a single comparison shows that the
    // inactive row kept all three.
    EXPECT_EQ(raw.scalar("SELECT location_state || rating || label FROM assets WHERE id = '" +
                         gone.id.toUtf8() + "';"),
              QStringLiteral("inactive5Red"));
}
