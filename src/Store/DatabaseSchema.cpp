// The catalogue schema: the migration from any older version to version 6, the version-6
// writer with its guard triggers, and the alignment of stored analysis with its revision.
#include "Store/Database.h"
#include "Store/StoredAnalysis.h"

#include <sqlite3.h>

#include <array>

namespace tarvo {

namespace {

// The tables whose every write needs a connection that knows schema version 6, in order.
constexpr std::array<const char*, 9> guardedTables{
    "assets",         "recent_folders", "xmp_provenance",    "cache_manifest",          "cache_entry",
    "asset_locators", "relink_journal", "identity_settings", "identity_backfill_state",
};
// The migration walks this list with guardedTables to drop and to create the guards, so 9 tables
// and 3 operations give 27 triggers.
constexpr std::array<const char*, 3> guardedOperations{"INSERT", "UPDATE", "DELETE"};

// Dropping and creating both take the name from here, so the two passes match; "assets" with
// "DELETE" gives tarvo_v6_assets_delete_guard.
QByteArray triggerName(const char* table, const char* operation)
{
    return QByteArray("tarvo_v6_") + table + "_" + QByteArray(operation).toLower() + "_guard";
}

// The condition calls tarvo_schema_writer_version(), which is not built into SQLite, so a
// connection has to register it. Without it a write to the table fails on the unknown function;
// with a value below 6 the write is aborted with the message here.
QByteArray guardTrigger(const char* table, const char* operation)
{
    return "CREATE TRIGGER " + triggerName(table, operation) + "\nBEFORE " + operation + " ON " + table +
           "\nWHEN tarvo_schema_writer_version() < 6\nBEGIN\n"
           "  SELECT RAISE(ABORT, 'Tarvo schema v6 requires a v6-aware writer');\nEND;";
}

// For a new file this makes the starting tables. In an existing file IF NOT EXISTS leaves a table
// exactly as it is, missing columns included, which is why migrationBody adds columns one by one
// afterwards.
constexpr char baseScript[] = "CREATE TABLE IF NOT EXISTS assets (\n"
                              "  id TEXT PRIMARY KEY,\n"
                              "  path TEXT NOT NULL UNIQUE,\n"
                              "  dir TEXT,\n"
                              "  filename TEXT NOT NULL,\n"
                              "  ext TEXT NOT NULL,\n"
                              "  size INTEGER NOT NULL,\n"
                              "  mtimeMs REAL NOT NULL,\n"
                              "  make TEXT,\n"
                              "  model TEXT,\n"
                              "  lens TEXT,\n"
                              "  iso INTEGER,\n"
                              "  fNumber REAL,\n"
                              "  exposureTime TEXT,\n"
                              "  focalLength TEXT,\n"
                              "  captureTime REAL,\n"
                              "  pixelWidth INTEGER,\n"
                              "  pixelHeight INTEGER,\n"
                              "  orientation INTEGER,\n"
                              "  status TEXT NOT NULL DEFAULT 'pending',\n"
                              "  error TEXT,\n"
                              "  rating INTEGER NOT NULL DEFAULT 0,\n"
                              "  label TEXT,\n"
                              "  pick INTEGER NOT NULL DEFAULT 0\n"
                              ");\n"
                              "CREATE INDEX IF NOT EXISTS idx_assets_dir ON assets (dir);\n"
                              "CREATE INDEX IF NOT EXISTS idx_assets_status ON assets (status);\n"
                              "CREATE TABLE IF NOT EXISTS recent_folders (\n"
                              "  path TEXT PRIMARY KEY,\n"
                              "  last_opened REAL NOT NULL,\n"
                              "  asset_count INTEGER\n"
                              ");\n"
                              "CREATE TABLE IF NOT EXISTS xmp_provenance (\n"
                              "  sidecar_path TEXT PRIMARY KEY,\n"
                              "  asset_id TEXT,\n"
                              "  cull_rating INTEGER NOT NULL,\n"
                              "  cull_label TEXT,\n"
                              "  mtime_ms REAL NOT NULL\n"
                              ");";

// The CHECK on id limits cache_manifest to one row, and INSERT OR IGNORE keeps the counters of a
// row that already exists.
constexpr char cacheScript[] = "CREATE TABLE IF NOT EXISTS cache_manifest (\n"
                               "  id INTEGER PRIMARY KEY CHECK (id = 1),\n"
                               "  total_bytes INTEGER NOT NULL DEFAULT 0,\n"
                               "  dir_count INTEGER NOT NULL DEFAULT 0,\n"
                               "  valid INTEGER NOT NULL DEFAULT 0,\n"
                               "  clear_epoch INTEGER NOT NULL DEFAULT 0,\n"
                               "  next_seq INTEGER NOT NULL DEFAULT 0\n"
                               ");\n"
                               "CREATE TABLE IF NOT EXISTS cache_entry (\n"
                               "  asset_id TEXT PRIMARY KEY,\n"
                               "  bytes INTEGER NOT NULL DEFAULT 0,\n"
                               "  mtime_ms REAL NOT NULL DEFAULT 0,\n"
                               "  last_seq INTEGER NOT NULL DEFAULT 0\n"
                               ");\n"
                               "INSERT OR IGNORE INTO cache_manifest\n"
                               "  (id, total_bytes, dir_count, valid, clear_epoch, next_seq)\n"
                               "  VALUES (1, 0, 0, 0, 0, 0);";

// Here path may be NULL, unlike in baseScript, because an inactive asset gives up its path and
// keeps only last_known_path. The closing CHECK ties the three location columns together: an
// active row with a NULL path is refused, and so is an inactive row that still has one. UNIQUE
// does not count NULLs as equal, so many inactive rows can stand side by side.
constexpr char createAssetsV6[] =
    "CREATE TABLE assets_v6_migration (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  path TEXT UNIQUE,\n"
    "  last_known_path TEXT NOT NULL,\n"
    "  location_state TEXT NOT NULL DEFAULT 'active' CHECK (location_state IN ('active', 'inactive')),\n"
    "  inactive_at REAL,\n"
    "  dir TEXT,\n"
    "  filename TEXT NOT NULL,\n"
    "  ext TEXT NOT NULL,\n"
    "  size INTEGER NOT NULL,\n"
    "  mtimeMs REAL NOT NULL,\n"
    "  make TEXT,\n"
    "  model TEXT,\n"
    "  lens TEXT,\n"
    "  iso INTEGER,\n"
    "  fNumber REAL,\n"
    "  exposureTime TEXT,\n"
    "  focalLength TEXT,\n"
    "  captureTime REAL,\n"
    "  pixelWidth INTEGER,\n"
    "  pixelHeight INTEGER,\n"
    "  orientation INTEGER,\n"
    "  status TEXT NOT NULL DEFAULT 'pending',\n"
    "  error TEXT,\n"
    "  rating INTEGER NOT NULL DEFAULT 0,\n"
    "  label TEXT,\n"
    "  pick INTEGER NOT NULL DEFAULT 0,\n"
    "  focus_score REAL,\n"
    "  region_score REAL,\n"
    "  blurry INTEGER NOT NULL DEFAULT 0,\n"
    "  phash TEXT,\n"
    "  grp TEXT,\n"
    "  has_preview INTEGER,\n"
    "  has_thumb INTEGER,\n"
    "  has_grid INTEGER,\n"
    "  CHECK ((location_state = 'active' AND path IS NOT NULL AND inactive_at IS NULL) OR\n"
    "         (location_state = 'inactive' AND path IS NULL AND inactive_at IS NOT NULL))\n"
    ");";

// The identity part must give exactly four expressions, in the order path, last_known_path,
// location_state, inactive_at. Values are matched by position, so a column added to one list has
// to be added at the same place in the other. The SELECT names columns that baseScript does not
// create, such as has_preview, so the column steps of migrationBody have to run first.
QByteArray copyAssetsInto(const char* identityPart)
{
    return QByteArray("INSERT INTO assets_v6_migration (\n"
                      "  id, path, last_known_path, location_state, inactive_at,\n"
                      "  dir, filename, ext, size, mtimeMs, make, model, lens, iso, fNumber,\n"
                      "  exposureTime, focalLength, captureTime, pixelWidth, pixelHeight, orientation,\n"
                      "  status, error, rating, label, pick, focus_score, region_score, blurry, phash, grp,\n"
                      "  has_preview, has_thumb, has_grid\n"
                      ")\n"
                      "SELECT\n"
                      "  id, ") +
           identityPart +
           ",\n"
           "  dir, filename, ext, size, mtimeMs, make, model, lens, iso, fNumber,\n"
           "  exposureTime, focalLength, captureTime, pixelWidth, pixelHeight, orientation,\n"
           "  status, error, rating, label, pick, focus_score, region_score, blurry, phash, grp,\n"
           "  has_preview, has_thumb, has_grid\n"
           "FROM assets;";
}

// An asset has at most one locator of each kind. The cascade on deleting an asset works only on
// connections with foreign_keys switched on, which migrate does.
constexpr char createAssetLocators[] =
    "CREATE TABLE asset_locators (\n"
    "  asset_id TEXT NOT NULL,\n"
    "  kind TEXT NOT NULL,\n"
    "  volume_key TEXT,\n"
    "  payload BLOB NOT NULL,\n"
    "  strength TEXT NOT NULL CHECK (strength IN ('revision', 'session', 'weak', 'strong')),\n"
    "  provider_class TEXT,\n"
    "  updated_at REAL NOT NULL,\n"
    "  PRIMARY KEY (asset_id, kind),\n"
    "  FOREIGN KEY (asset_id) REFERENCES assets(id) ON DELETE CASCADE\n"
    ");";

// The last CHECK allows reversible = 1 only together with applied = 1: an entry that changed
// nothing has nothing to undo.
constexpr char createRelinkJournal[] = "CREATE TABLE relink_journal (\n"
                                       "  seq INTEGER PRIMARY KEY,\n"
                                       "  ts REAL NOT NULL,\n"
                                       "  kind TEXT NOT NULL,\n"
                                       "  mode TEXT NOT NULL CHECK (mode IN ('off', 'shadow', 'auto')),\n"
                                       "  applied INTEGER NOT NULL CHECK (applied IN (0, 1)),\n"
                                       "  payload_json TEXT NOT NULL,\n"
                                       "  reversible INTEGER NOT NULL CHECK (reversible IN (0, 1)),\n"
                                       "  CHECK (applied = 1 OR reversible = 0)\n"
                                       ");";

constexpr char createIdentitySettings[] = "CREATE TABLE identity_settings (\n"
                                          "  key TEXT PRIMARY KEY,\n"
                                          "  value TEXT NOT NULL,\n"
                                          "  updated_at REAL NOT NULL\n"
                                          ");";

// The primary key and its CHECK allow a single row, number 1, so the progress of the backfill is
// updated in place.
constexpr char createIdentityBackfillState[] =
    "CREATE TABLE identity_backfill_state (\n"
    "  singleton INTEGER PRIMARY KEY CHECK (singleton = 1),\n"
    "  cursor_asset_id TEXT,\n"
    "  pass INTEGER NOT NULL DEFAULT 0,\n"
    "  exhausted INTEGER NOT NULL DEFAULT 0 CHECK (exhausted IN (0, 1)),\n"
    "  updated_at REAL NOT NULL\n"
    ");";

} // namespace

std::int32_t Database::readUserVersion()
{
    Statement statement = prepareOrThrow("PRAGMA user_version;");
    if (statement.step() != SQLITE_ROW)
        fail(QStringLiteral("read user_version"));
    return sqlite3_column_int(statement, 0);
}

void Database::migrate()
{
    const std::int32_t version = readUserVersion();
    if (version > supportedSchemaVersion)
        throw DatabaseError(IdentityDatabaseError::unsupportedSchema(version, supportedSchemaVersion));
    execOrThrow("PRAGMA synchronous = NORMAL;");
    execOrThrow("PRAGMA foreign_keys = ON;");
    if (version != supportedSchemaVersion)
        inTransaction([&] { migrationBody(version); });
    // The journal mode cannot be switched to WAL inside a transaction, so this waits until the
    // migration has ended.
    execOrThrow("PRAGMA journal_mode = WAL;");
}

// Must run inside the transaction migrate opens, so that a failure at any step takes back the
// earlier ones. The steps add up instead of excluding each other: a file at version 0 passes
// through all of them, one at version 4 skips the analysis columns only if they came in at version
// 4 or earlier, and each ends in migrateToV6.
void Database::migrationBody(std::int32_t version)
{
    // Another writer may have changed the catalogue while this one waited for the write lock.
    const std::int32_t now = readUserVersion();
    // The other writer has finished the same migration, so nothing is left to do.
    if (now == supportedSchemaVersion)
        return;
    if (now != version) {
        // With version 3 read at first, finding 4 now means the file moved under us and the
        // attempt stops, while finding a version above the supported one is reported as
        // unsupported, just as in migrate.
        if (now <= supportedSchemaVersion)
            throw DatabaseError(IdentityDatabaseError::checkpointFailed(
                QStringLiteral("source user_version changed from v%1 to v%2 before migration")
                    .arg(version)
                    .arg(now)));
        throw DatabaseError(IdentityDatabaseError::unsupportedSchema(now, supportedSchemaVersion));
    }

    // Comes ahead of the first schema change below, while the tables still have their old shape.
    createPreV6CheckpointIfNeeded(version);

    execOrThrow(baseScript);
    // Columns are added only where missing, so a table that already has some of them passes
    // through without a duplicate-column error.
    if (version < StoredAnalysis::addedInSchemaVersion)
        for (const auto& column : StoredAnalysis::columns)
            addColumnIfMissing("assets", column.name, column.declaration);
    if (version < 3)
        addColumnIfMissing("recent_folders", "last_asset_id", "TEXT");
    if (version < 4)
        for (const char* column : {"has_preview", "has_thumb", "has_grid"})
            addColumnIfMissing("assets", column, "INTEGER");
    if (version <= 4)
        execOrThrow(cacheScript);
    // For a table that does not exist table_info gives no rows, so hasColumn also answers whether
    // the table is there, and ALTER TABLE is not tried on a missing one. A table from an earlier
    // version may lack these counters, since cacheScript does not alter existing tables.
    if (hasColumn("cache_manifest", "id")) {
        addColumnIfMissing("cache_manifest", "clear_epoch", "INTEGER NOT NULL DEFAULT 0");
        addColumnIfMissing("cache_manifest", "next_seq", "INTEGER NOT NULL DEFAULT 0");
    }
    if (hasColumn("cache_entry", "asset_id"))
        addColumnIfMissing("cache_entry", "last_seq", "INTEGER NOT NULL DEFAULT 0");
    migrateToV6();
}

// Rebuilds assets by copying it into a new table that then takes over its name, and creates the
// identity tables afresh, without carrying over rows they held. The version number is written
// last.
void Database::migrateToV6()
{
    // Every drop below makes the writer safe to run again over a half-finished attempt.
    execOrThrow("DROP TABLE IF EXISTS __tarvo_pre_v6_checkpoint_metadata;");
    // Guards on tables that are not rebuilt here, such as recent_folders, would otherwise still
    // exist, and the plain CREATE TRIGGER further down would fail on their names.
    for (const char* table : guardedTables)
        for (const char* operation : guardedOperations)
            execOrThrow("DROP TRIGGER IF EXISTS " + triggerName(table, operation) + ";");
    execOrThrow("DROP TRIGGER IF EXISTS tarvo_v6_assets_id_immutable;");
    // This goes before assets is dropped: with foreign keys on, dropping a parent table first
    // deletes its rows, which would cascade into the locators.
    execOrThrow("DROP TABLE IF EXISTS asset_locators;");
    execOrThrow("DROP TABLE IF EXISTS relink_journal;");
    execOrThrow("DROP TABLE IF EXISTS identity_settings;");
    execOrThrow("DROP TABLE IF EXISTS identity_backfill_state;");
    execOrThrow("DROP TABLE IF EXISTS assets_v6_migration;");
    execOrThrow(createAssetsV6);
    // A table that already has last_known_path keeps its location columns, so inactive assets stay
    // inactive. In an older one every row becomes active: path /a/b.jpg yields /a/b.jpg, /a/b.jpg,
    // 'active', NULL. A row that breaks a constraint of the new table stops the copy.
    execOrThrow(copyAssetsInto(hasColumn("assets", "last_known_path")
                                   ? "path, last_known_path, location_state, inactive_at"
                                   : "path, path, 'active', NULL"));
    // The old indexes go with the table, which frees their names for the two CREATE INDEX
    // statements below.
    execOrThrow("DROP TABLE assets;");
    execOrThrow("ALTER TABLE assets_v6_migration RENAME TO assets;");
    execOrThrow("CREATE INDEX idx_assets_dir ON assets (dir);");
    execOrThrow("CREATE INDEX idx_assets_status ON assets (status);");
    // Created after the rename, so that its foreign key refers to the final assets table.
    execOrThrow(createAssetLocators);
    execOrThrow("CREATE INDEX idx_asset_locators_lookup\n  ON asset_locators (kind, volume_key, payload);");
    execOrThrow(createRelinkJournal);
    execOrThrow(createIdentitySettings);
    execOrThrow(createIdentityBackfillState);
    // Identity handling starts switched off; the time 0 marks a seeded value, not a real change.
    execOrThrow("INSERT OR IGNORE INTO identity_settings (key, value, updated_at)\n"
                "  VALUES ('identity_mode', 'off', 0);");
    // A NULL cursor with pass 0 means the backfill has not begun.
    execOrThrow("INSERT OR IGNORE INTO identity_backfill_state\n"
                "  (singleton, cursor_asset_id, pass, exhausted, updated_at)\n"
                "  VALUES (1, NULL, 0, 0, 0);");
    // The guards come after the copy and the seed rows, so the migration's own inserts into these
    // tables do not run into them.
    for (const char* table : guardedTables)
        for (const char* operation : guardedOperations)
            execOrThrow(guardTrigger(table, operation));
    // IS NOT also compares NULLs, which SQLite permits in a TEXT primary key; with <> such a
    // comparison would give NULL and let the change through. An update that sets the same id again
    // passes.
    execOrThrow("CREATE TRIGGER tarvo_v6_assets_id_immutable\n"
                "BEFORE UPDATE OF id ON assets\n"
                "WHEN NEW.id IS NOT OLD.id\n"
                "BEGIN\n"
                "  SELECT RAISE(ABORT, 'Tarvo catalog asset IDs are immutable');\n"
                "END;");
    execOrThrow("PRAGMA user_version = 6;");
}

// Walks the rows of table_info, where field 1 is the column name. The table name is spliced into
// the statement unquoted, so it must be a plain identifier. The comparison respects case although
// SQLite's column names do not: "Rating" is not found where "rating" exists.
bool Database::hasColumn(const QByteArray& table, const QByteArray& column)
{
    Statement statement = prepareOrThrow("PRAGMA table_info(" + table + ");");
    for (;;) {
        const int result = statement.step();
        if (result == SQLITE_DONE)
            return false;
        if (result != SQLITE_ROW)
            fail(QStringLiteral("inspect ") + QString::fromUtf8(table) + QStringLiteral(" columns"));
        if (auto name = columnText(statement, 1); name && *name == QString::fromUtf8(column))
            return true;
    }
}

// The check makes a step repeatable, as SQLite has no IF NOT EXISTS for columns. A NOT NULL
// declaration needs a default other than NULL, as clear_epoch has, or SQLite refuses to add it.
void Database::addColumnIfMissing(const QByteArray& table, const QByteArray& column,
                                  const QByteArray& declaration)
{
    if (!hasColumn(table, column))
        execOrThrow("ALTER TABLE " + table + " ADD COLUMN " + column + " " + declaration + ";");
}

// Gives the number of assets whose stored analysis was cleared, 0 when the revision was already
// current, or the error.
std::expected<std::int64_t, DatabaseError> Database::alignStoredAnalysisWithRevision()
{
    return guarded([&] { return alignStoredAnalysisBody(); });
}

// Clears first and records the revision afterwards. If it stops in between, the old revision still
// stands and the next call clears again, so outdated analysis is not taken for current. The UPDATE
// touches a guarded table and needs a connection that reports writer version 6.
std::int64_t Database::alignStoredAnalysisBody()
{
    {
        Statement create = prepareOrThrow("CREATE TABLE IF NOT EXISTS analysis_revision (\n"
                                          "  singleton INTEGER PRIMARY KEY CHECK (singleton = 1),\n"
                                          "  revision  INTEGER NOT NULL\n"
                                          ");");
        stepDone(create, "create analysis_revision");
    }
    // Stands when analysis_revision has no row yet, as right after its creation.
    std::int64_t stored = StoredAnalysis::revisionBeforeItWasRecorded;
    {
        Statement read = prepareOrThrow("SELECT revision FROM analysis_revision WHERE singleton = 1;");
        if (read.step() == SQLITE_ROW)
            if (auto value = columnInt(read, 0))
                stored = *value;
    }
    // Equal revisions need no work, and analysis from a later revision is left alone: stored 5
    // against revision 4 returns 0.
    if (stored >= StoredAnalysis::revision)
        return 0;
    // There is no WHERE, so the count below covers all assets, including those that had no
    // analysis.
    Statement clear =
        prepareOrThrow(QByteArray("UPDATE assets SET ") + StoredAnalysis::clearingAssignments + ";");
    stepDone(clear, "clear stored analysis");
    // Taken before the next statement, because the INSERT would replace SQLite's count of changed
    // rows.
    const std::int64_t cleared = changes();
    // The first call inserts row 1 and later ones overwrite its revision.
    Statement record = prepareOrThrow("INSERT INTO analysis_revision (singleton, revision) VALUES (1, ?1)\n"
                                      "ON CONFLICT(singleton) DO UPDATE SET revision = excluded.revision;");
    bindInt(record, 1, StoredAnalysis::revision);
    stepDone(record, "record analysis revision");
    return cleared;
}

} // namespace tarvo
