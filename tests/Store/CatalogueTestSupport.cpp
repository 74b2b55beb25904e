/*
 * Lets the catalogue tests reach an SQLite file without going through Database. RawConnection
 * holds one sqlite3 handle from construction to destruction, runs scripts, reads single values and
 * can register the function that the version 6 guard triggers call. buildLegacyCatalogue uses it
 * to write a catalogue as versions 1 to 5 had it, and scannedAsset builds an asset from a path.
 * exec() hands back SQL errors as text for the tests to compare, while a failure in the legacy
 * script ends the process.
 */
#include "CatalogueTestSupport.h"

#include "Store/IdentityTypes.h"
#include "support/Photos.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

namespace tarvo::test {

namespace {

// The user data pointer carries the version number itself and not an address, so there is nothing
// to free and each connection can report its own version.
void writerVersion(sqlite3_context* context, int, sqlite3_value**)
{
    sqlite3_result_int(context,
                       static_cast<int>(reinterpret_cast<std::intptr_t>(sqlite3_user_data(context))));
}

} // namespace

RawConnection::RawConnection(const QString& path, bool readOnly)
{
    // Read-only mode won't create a missing file. Read-write mode does, which is how the tests
    // start a catalogue from nothing.
    sqlite3_open_v2(QFile::encodeName(path).constData(), &handle_,
                    readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE), nullptr);
}

RawConnection::~RawConnection()
{
    sqlite3_close(handle_);
}

// Returns nullopt on success and the error text otherwise. The script may hold several statements;
// it stops at the first that fails, and earlier ones outside a transaction stay applied.
std::optional<QString> RawConnection::exec(const QByteArray& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(handle_, sql.constData(), nullptr, nullptr, &error) == SQLITE_OK)
        return std::nullopt;
    const QString text = error ? QString::fromUtf8(error) : QStringLiteral("error");
    // SQLite allocated the message, so it is released here once the text has been copied. On a
    // null pointer this does nothing.
    sqlite3_free(error);
    return text;
}

// Reads the first column of the first row. An SQL error, an empty result and a NULL value give the
// same null string, so a query that must show NULL should wrap the column in quote().
QString RawConnection::scalar(const QByteArray& sql)
{
    sqlite3_stmt* statement = nullptr;
    QString out;
    if (sqlite3_prepare_v2(handle_, sql.constData(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
        out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    // This comes after the copy, because the column text belongs to the statement. It also runs
    // when the prepare failed, where finalizing a null statement does nothing.
    sqlite3_finalize(statement);
    return out;
}

// SQLite keeps functions per connection, so each new RawConnection that writes to a guarded table
// has to register again. The number is fixed at registration, which is why the function can be
// marked deterministic.
void RawConnection::registerWriterVersion(int version)
{
    sqlite3_create_function_v2(handle_, "tarvo_schema_writer_version", 0, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                               reinterpret_cast<void*>(static_cast<std::intptr_t>(version)), &writerVersion,
                               nullptr, nullptr, nullptr);
}

// The blocks add up: version 3 gets the base tables plus the changes of versions 2 and 3. The path
// should not hold these tables yet, or the first CREATE TABLE fails.
void buildLegacyCatalogue(const QString& path, int version)
{
    RawConnection db(path);
    // Version 1: the base tables.
    QByteArray script =
        "CREATE TABLE assets (id TEXT PRIMARY KEY, path TEXT NOT NULL UNIQUE, dir TEXT,"
        " filename TEXT NOT NULL, ext TEXT NOT NULL, size INTEGER NOT NULL, mtimeMs REAL NOT NULL,"
        " make TEXT, model TEXT, lens TEXT, iso INTEGER, fNumber REAL, exposureTime TEXT,"
        " focalLength TEXT, captureTime REAL, pixelWidth INTEGER, pixelHeight INTEGER,"
        " orientation INTEGER, status TEXT NOT NULL DEFAULT 'pending', error TEXT,"
        " rating INTEGER NOT NULL DEFAULT 0, label TEXT, pick INTEGER NOT NULL DEFAULT 0);"
        "CREATE INDEX idx_assets_dir ON assets (dir);"
        "CREATE INDEX idx_assets_status ON assets (status);"
        "CREATE TABLE recent_folders (path TEXT PRIMARY KEY, last_opened REAL NOT NULL,"
        " asset_count INTEGER);"
        "CREATE TABLE xmp_provenance (sidecar_path TEXT PRIMARY KEY, asset_id TEXT,"
        " cull_rating INTEGER NOT NULL, cull_label TEXT, mtime_ms REAL NOT NULL);";
    if (version >= 2)
        script += "ALTER TABLE assets ADD COLUMN focus_score REAL;"
                  "ALTER TABLE assets ADD COLUMN region_score REAL;"
                  "ALTER TABLE assets ADD COLUMN blurry INTEGER NOT NULL DEFAULT 0;"
                  "ALTER TABLE assets ADD COLUMN phash TEXT;"
                  "ALTER TABLE assets ADD COLUMN grp TEXT;";
    if (version >= 3)
        script += "ALTER TABLE recent_folders ADD COLUMN last_asset_id TEXT;";
    if (version >= 4)
        script += "ALTER TABLE assets ADD COLUMN has_preview INTEGER;"
                  "ALTER TABLE assets ADD COLUMN has_thumb INTEGER;"
                  "ALTER TABLE assets ADD COLUMN has_grid INTEGER;";
    // Version 5 as an early build wrote it: the manifest without its epoch and sequence columns.
    if (version >= 5)
        script += "CREATE TABLE cache_manifest (id INTEGER PRIMARY KEY CHECK (id = 1),"
                  " total_bytes INTEGER NOT NULL DEFAULT 0, dir_count INTEGER NOT NULL DEFAULT 0,"
                  " valid INTEGER NOT NULL DEFAULT 0);"
                  "INSERT INTO cache_manifest (id, total_bytes, dir_count, valid) VALUES (1, 4096, 2, 1);"
                  "CREATE TABLE cache_entry (asset_id TEXT PRIMARY KEY, bytes INTEGER NOT NULL DEFAULT 0,"
                  " mtime_ms REAL NOT NULL DEFAULT 0);";
    // The id of a.nef is used twice, in its asset row and in the provenance row, so that the two
    // stay linked.
    const QByteArray a = IdentityCatalogID::pathIdentifier(QStringLiteral("/shoot/a.nef")).toUtf8();
    const QByteArray b = IdentityCatalogID::pathIdentifier(QStringLiteral("/shoot/b.nef")).toUtf8();
    script +=
        "INSERT INTO assets (id, path, dir, filename, ext, size, mtimeMs, status, rating, label, pick) VALUES"
        " ('" +
        a +
        "', '/shoot/a.nef', '/shoot', 'a.nef', '.nef', 10, 1000.5, 'ready', 4, 'Red', 1),"
        " ('" +
        b +
        "', '/shoot/b.nef', '/shoot', 'b.nef', '.nef', 20, 2000.25, 'ready', -1, NULL, -1);"
        "INSERT INTO recent_folders (path, last_opened, asset_count) VALUES ('/shoot', 1000, 2);"
        "INSERT INTO xmp_provenance VALUES ('/shoot/a.xmp', '" +
        a + "', 4, 'Red', 5000);";
    // Version 1 has no such columns, and the update has to follow the inserts to find rows. It
    // gives the migration an old phash to discard.
    if (version >= 2)
        script += "UPDATE assets SET phash = '00ff00ff00ff00ff', focus_score = 50;";
    // This number is what marks the file as an older catalogue; without it user_version would stay
    // 0.
    script += "PRAGMA user_version = " + QByteArray::number(version) + ";";
    // Stopping the process keeps a test from going on with a half-built file.
    if (auto error = db.exec(script))
        qFatal("legacy catalogue: %s", qPrintable(*error));
}

// The extension is lowercased and gets its dot back, which suffix() leaves out: "/s/A.NEF" gives
// ".nef".
Asset scannedAsset(const QString& path, std::int64_t size, double mtimeMs)
{
    return photoAt(
        path,
        {.ext = QLatin1Char('.') + QFileInfo(path).suffix().toLower(), .size = size, .mtimeMs = mtimeMs});
}

} // namespace tarvo::test
