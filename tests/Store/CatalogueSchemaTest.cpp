/*
 * Checks what opening a catalogue does to the SQLite file behind it: a new path gets the version 6
 * schema, files of versions 1 to 5 are migrated, a version 7 file is refused, and a version 6 file
 * keeps its schema. The tests open the file with Database::open, then read or alter it through a
 * RawConnection, which goes around Database. A raw write to a guarded table needs a writer version
 * registered first, because the guard triggers call an SQL function that a plain connection lacks.
 * Each test works in its own temporary directory, so no catalogue is shared between them.
 */
#include "CatalogueTestSupport.h"
#include "Store/Database.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace tarvo;
using test::RawConnection;

namespace {

QString cataloguePath(const QTemporaryDir& dir)
{
    return dir.filePath(QStringLiteral("cull.sqlite"));
}

// A file that can't be opened gives the same empty array as an empty file, so a caller should know
// that the file exists before comparing contents.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(CatalogueSchema, NewCatalogueHasTheWholeVersionSixSchema)
{
    QTemporaryDir dir;
    const QString path = cataloguePath(dir);
    // The result isn't kept, so the test itself holds no Database while the raw connection reads
    // the file.
    ASSERT_TRUE(Database::open(path));

    RawConnection raw(path, true);
    EXPECT_EQ(raw.integer("PRAGMA user_version;"), 6);
    EXPECT_EQ(raw.scalar("PRAGMA journal_mode;"), QStringLiteral("wal"));
    // The inner ORDER BY feeds the names in alphabetical order, so a new table has to be added to
    // the expected string at its sorted place.
    EXPECT_EQ(
        raw.scalar("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type = 'table' "
                   "ORDER BY name);"),
        QStringLiteral(
            "analysis_revision,asset_locators,assets,cache_entry,cache_manifest,"
            "identity_backfill_state,identity_settings,recent_folders,relink_journal,xmp_provenance"));
    // The immutable-id trigger doesn't end in _guard, so this count leaves it out and the next
    // check looks for it by name.
    EXPECT_EQ(
        raw.integer(
            "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'tarvo_v6_%_guard';"),
        27);
    EXPECT_EQ(raw.integer("SELECT count(*) FROM sqlite_master WHERE name = 'tarvo_v6_assets_id_immutable';"),
              1);
    // Joining the columns checks both at once. The 0.0 shows that updated_at comes back as a real,
    // since an integer zero would join as 0.
    EXPECT_EQ(
        raw.scalar("SELECT value || '/' || updated_at FROM identity_settings WHERE key = 'identity_mode';"),
        QStringLiteral("off/0.0"));
    // Joining NULL with || makes the whole result NULL, so quote() turns the cursor into the text
    // NULL first. With pass and exhausted at 0 that gives NULL00.
    EXPECT_EQ(raw.scalar("SELECT quote(cursor_asset_id) || pass || exhausted FROM identity_backfill_state "
                         "WHERE singleton = 1;"),
              QStringLiteral("NULL00"));
    EXPECT_EQ(raw.scalar(
                  "SELECT total_bytes || dir_count || valid || clear_epoch || next_seq FROM cache_manifest;"),
              QStringLiteral("00000"));
    EXPECT_EQ(raw.integer("SELECT revision FROM analysis_revision;"), 2);
    EXPECT_FALSE(QFile::exists(Database::preV6CheckpointURL(path)));
}

TEST(CatalogueSchema, GuardTriggersNeedAVersionSixWriter)
{
    QTemporaryDir dir;
    const QString path = cataloguePath(dir);
    ASSERT_TRUE(Database::open(path));
    // The same insert is tried under three writers, so a different outcome comes from the
    // registered version and not from the statement.
    const QByteArray insert = "INSERT INTO recent_folders (path, last_opened) VALUES ('/x', 1);";

    {
        RawConnection unaware(path); // like the stock shell: the function does not exist
        EXPECT_EQ(unaware.exec(insert), QStringLiteral("no such function: tarvo_schema_writer_version"));
    }
    {
        RawConnection older(path);
        older.registerWriterVersion(5);
        // One insert, one update and one delete, on three tables. SQLite triggers fire per row, so
        // the update and delete pick tables that a new catalogue already fills; on an empty table
        // they would succeed without reaching the guard.
        for (const QByteArray& sql : {insert, QByteArray("UPDATE cache_manifest SET valid = 1;"),
                                      QByteArray("DELETE FROM identity_settings;")})
            EXPECT_EQ(older.exec(sql), QStringLiteral("Tarvo schema v6 requires a v6-aware writer"));
    }
    {
        RawConnection current(path);
        current.registerWriterVersion(6);
        EXPECT_EQ(current.exec(insert), std::nullopt);
    }
}

TEST(CatalogueSchema, AssetRowConstraints)
{
    QTemporaryDir dir;
    const QString path = cataloguePath(dir);
    auto db = *Database::open(path);
    ASSERT_TRUE(db->upsert({test::scannedAsset(QStringLiteral("/s/a.nef"))}));

    RawConnection raw(path);
    raw.registerWriterVersion(6);
    EXPECT_EQ(raw.exec("UPDATE assets SET id = 'other';"),
              QStringLiteral("Tarvo catalog asset IDs are immutable"));
    // An ordinary column still updates under the same writer, which shows that the refusal above
    // concerns the id and not the table.
    EXPECT_EQ(raw.exec("UPDATE assets SET rating = 3;"), std::nullopt);
    // Setting inactive_at together with the state is not enough to satisfy the table's CHECK. The
    // test looks for part of the message because SQLite adds which constraint failed.
    EXPECT_TRUE(raw.exec("UPDATE assets SET location_state = 'inactive', inactive_at = 1;")
                    ->contains(QStringLiteral("CHECK constraint failed")));
    // SQLite enforces foreign keys per connection, so this one has to switch them on for the
    // delete below to reach the locators. INSERT ... SELECT takes the id from the single asset
    // row, so the test needn't know it.
    ASSERT_EQ(
        raw.exec("PRAGMA foreign_keys = ON; INSERT INTO asset_locators (asset_id, kind, payload, strength, "
                 "updated_at) SELECT id, 'inode', x'01', 'weak', 0 FROM assets;"),
        std::nullopt);
    ASSERT_EQ(raw.exec("DELETE FROM assets;"), std::nullopt);
    EXPECT_EQ(raw.integer("SELECT count(*) FROM asset_locators;"), 0);
}

TEST(CatalogueSchema, VersionSevenIsRefusedAndLeftUntouched)
{
    QTemporaryDir dir;
    const QString path = cataloguePath(dir);
    {
        // Opening read-write creates the file. The inner scope closes the connection before the
        // bytes are read for comparison.
        RawConnection raw(path);
        ASSERT_EQ(raw.exec("CREATE TABLE future (x); PRAGMA user_version = 7;"), std::nullopt);
    }
    const QByteArray before = fileBytes(path);
    auto db = Database::open(path);
    ASSERT_FALSE(db);
    ASSERT_TRUE(db.error().identity());
    EXPECT_EQ(db.error().identity()->kind, IdentityDatabaseError::Kind::unsupportedSchema);
    EXPECT_EQ(db.error().what(), QStringLiteral("catalog schema v7 is newer than this build (supports v6)"));
    // Switching a database to WAL rewrites bytes in its header, so equal bytes mean that the
    // refusal comes before that step as well as before a migration.
    EXPECT_EQ(fileBytes(path), before);
    EXPECT_FALSE(QFile::exists(path + QStringLiteral("-wal")));
    EXPECT_FALSE(QFile::exists(Database::preV6CheckpointURL(path)));
}

TEST(CatalogueSchema, OlderCataloguesMigrateKeepingEveryDecision)
{
    for (int version : {1, 2, 3, 4, 5}) {
        // The checks are the same for five versions, so the trace names the one that failed.
        SCOPED_TRACE(version);
        QTemporaryDir dir;
        const QString path = cataloguePath(dir);
        test::buildLegacyCatalogue(path, version);
        auto db = Database::open(path);
        ASSERT_TRUE(db) << db.error().what().toStdString();

        // Row 0 is a.nef (rating 4, Red, picked) and row 1 is b.nef (rating -1, rejected), as
        // buildLegacyCatalogue inserts them.
        auto rows = (*db)->assetsForFolder(QStringLiteral("/shoot"));
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows->size(), 2);
        EXPECT_EQ((*rows)[0].rating, 4);
        EXPECT_EQ((*rows)[0].label, LabelColor::red);
        EXPECT_EQ((*rows)[0].pick, Pick::pick);
        EXPECT_EQ((*rows)[1].rating, -1);
        EXPECT_EQ((*rows)[1].pick, Pick::reject);
        EXPECT_EQ((*rows)[0].status, AssetStatus::ready);
        // No analysis revision was recorded, so analysis from before is discarded.
        EXPECT_FALSE((*rows)[0].phash);

        RawConnection raw(path, true);
        EXPECT_EQ(raw.integer("PRAGMA user_version;"), 6);
        // The old tables lack these three columns, so the migration has to fill last_known_path
        // from path for both rows.
        EXPECT_EQ(raw.integer("SELECT count(*) FROM assets WHERE location_state = 'active' AND "
                              "last_known_path = path AND inactive_at IS NULL;"),
                  2);
        EXPECT_EQ(raw.integer("SELECT count(*) FROM pragma_table_info('recent_folders') WHERE name = "
                              "'last_asset_id';"),
                  1);
        // The starting points differ: version 1 has none of these columns, versions 2 and 3 have
        // focus_score and grp, and versions 4 and 5 have the five. The result must be the same.
        EXPECT_EQ(
            raw.integer("SELECT count(*) FROM pragma_table_info('assets') WHERE name IN ('has_preview', "
                        "'has_thumb', 'has_grid', 'focus_score', 'grp');"),
            5);
        EXPECT_EQ(raw.scalar("SELECT cull_label FROM xmp_provenance;"), QStringLiteral("Red"));
        EXPECT_EQ(raw.integer("SELECT asset_count FROM recent_folders;"), 2);
        EXPECT_EQ(raw.integer("SELECT count(*) FROM identity_settings;"), 1);
        // Version 5 kept its manifest and gained the epoch and sequence columns at 0.
        EXPECT_EQ(
            raw.scalar("SELECT total_bytes || '/' || clear_epoch || '/' || next_seq FROM cache_manifest;"),
            version == 5 ? QStringLiteral("4096/0/0") : QStringLiteral("0/0/0"));
        EXPECT_EQ(
            raw.integer("SELECT count(*) FROM pragma_table_info('cache_entry') WHERE name = 'last_seq';"), 1);
    }
}

TEST(CatalogueSchema, VersionSixIsNotRewrittenAndAnalysisIsClearedOnce)
{
    QTemporaryDir dir;
    const QString path = cataloguePath(dir);
    {
        auto db = *Database::open(path);
        Asset asset = test::scannedAsset(QStringLiteral("/s/a.nef"));
        ASSERT_TRUE(db->upsert({asset}));
        asset.phash = QStringLiteral("0123456789abcdef");
        asset.status = AssetStatus::ready;
        ASSERT_TRUE(db->saveIndexResult(asset));
    }
    {
        RawConnection raw(path);
        raw.registerWriterVersion(6);
        // Removing the row imitates a catalogue whose analysis revision was never recorded, which
        // makes the next open discard the stored phash.
        ASSERT_EQ(raw.exec("DELETE FROM analysis_revision;"), std::nullopt);
    }
    // SQLite raises schema_version when the schema changes, so an equal number before and after
    // means that no table, index or trigger was touched. A new connection for each call reads the
    // value afresh.
    const auto schemaVersion = [&] { return RawConnection(path, true).integer("PRAGMA schema_version;"); };
    const std::int64_t schemaBefore = schemaVersion();
    {
        auto db = *Database::open(path);
        // Zero means that nothing was left to clear: opening had already dropped the phash, while
        // the ready status stays.
        EXPECT_EQ(*db->alignStoredAnalysisWithRevision(), 0); // recorded again at open
        auto rows = *db->assetsForFolder(QStringLiteral("/s"));
        EXPECT_FALSE(rows[0].phash);
        EXPECT_EQ(rows[0].status, AssetStatus::ready);
    }
    EXPECT_EQ(schemaVersion(), schemaBefore); // the migration changed no schema
    EXPECT_EQ(RawConnection(path, true).integer("SELECT revision FROM analysis_revision;"), 2);
}
