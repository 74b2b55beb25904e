// Recent folders and the resume point, keyed by the folder's canonical path.
#include "Store/Database.h"

#include "Platform/CanonicalPath.h"

#include <QDateTime>

#include <sqlite3.h>

namespace tarvo {

namespace {

// Remembers opened folders with the time, an optional asset count and the asset to resume at. Each
// method that names a folder passes it through canonicalPath first, so different spellings that
// canonicalise alike share one row. The Body methods throw and hold the SQL; the plain public
// methods run under the database lock, and the Unlocked ones skip it for callers that already hold
// it. A folder must be recorded before its resume point can be set.
double nowSeconds()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

} // namespace

// Opening a folder again refreshes its time but leaves last_asset_id out of the update, so the
// resume point survives. An unknown count keeps the old one: with 120 stored, nullopt leaves 120,
// while 0 overwrites it with 0.
void Database::recordRecentFolderBody(const QString& folder, std::optional<std::int64_t> assetCount)
{
    Statement statement = prepareOrThrow("INSERT INTO recent_folders (path, last_opened, asset_count)\n"
                                         "  VALUES (?1, ?2, ?3)\n"
                                         "ON CONFLICT(path) DO UPDATE SET\n"
                                         "  last_opened = excluded.last_opened,\n"
                                         "  asset_count = CASE\n"
                                         "    WHEN excluded.asset_count IS NULL\n"
                                         "      THEN recent_folders.asset_count\n"
                                         "    ELSE excluded.asset_count\n"
                                         "  END;");
    bindText(statement, 1, canonicalPath(folder));
    bindDouble(statement, 2, nowSeconds());
    bindInt(statement, 3, assetCount);
    stepDone(statement, "recordRecentFolder step");
}

// Newest first. SQLite treats a negative LIMIT as no limit, so such a value returns every folder.
QList<RecentFolder> Database::recentFoldersBody(std::int64_t limit)
{
    Statement statement = prepareOrThrow(
        "SELECT path, last_opened, asset_count FROM recent_folders ORDER BY last_opened DESC LIMIT ?1;");
    bindInt(statement, 1, limit);
    QList<RecentFolder> folders;
    // Lenient: a failing step ends the list with the rows read so far.
    while (statement.step() == SQLITE_ROW)
        folders.append(RecentFolder{columnText(statement, 0).value_or(QString()),
                                    columnDouble(statement, 1).value_or(0), columnInt(statement, 2)});
    return folders;
}

// Only updates: a folder without a row is left unrecorded and no error is raised. Passing nullopt
// clears the resume point.
void Database::setLastAssetBody(const QString& folder, const std::optional<QString>& assetID)
{
    // Repeats the test in setLastAsset because setLastAssetUnlocked comes straight here.
    if (assetID && IdentityCatalogID::isQuarantined(*assetID))
        return;
    Statement statement = prepareOrThrow("UPDATE recent_folders SET last_asset_id = ?1 WHERE path = ?2;");
    bindText(statement, 1, assetID);
    bindText(statement, 2, canonicalPath(folder));
    stepDone(statement, "setLastAsset step");
}

std::expected<void, DatabaseError> Database::recordRecentFolder(const QString& folder,
                                                                std::optional<std::int64_t> assetCount)
{
    return guarded([&] { recordRecentFolderBody(folder, assetCount); });
}

// Must not go through guarded, since the caller is already inside the lock. Errors still come back
// as a value.
std::expected<void, DatabaseError>
Database::recordRecentFolderUnlocked(const QString& folder, std::optional<std::int64_t> assetCount)
{
    return catching([&] { recordRecentFolderBody(folder, assetCount); });
}

std::expected<QList<RecentFolder>, DatabaseError> Database::recentFolders(std::int64_t limit)
{
    return guarded([&] { return recentFoldersBody(limit); });
}

std::expected<QList<RecentFolder>, DatabaseError> Database::recentFoldersUnlocked(std::int64_t limit)
{
    return catching([&] { return recentFoldersBody(limit); });
}

// The resume point and asset count go with the row, so a folder opened again later starts without
// them.
std::expected<void, DatabaseError> Database::removeRecentFolder(const QString& folder)
{
    return guarded([&] {
        Statement statement = prepareOrThrow("DELETE FROM recent_folders WHERE path = ?1;");
        bindText(statement, 1, canonicalPath(folder));
        stepDone(statement, "removeRecentFolder step");
    });
}

std::expected<std::optional<QString>, DatabaseError> Database::lastAsset(const QString& folder)
{
    return guarded([&]() -> std::optional<QString> {
        Statement statement = prepareOrThrow("SELECT last_asset_id FROM recent_folders WHERE path = ?1;");
        bindText(statement, 1, canonicalPath(folder));
        // Lenient: a folder without a row, a step that fails and a NULL cursor all come back as
        // nullopt. The cursor is also NULL after deactivateProvenMissingAssets retires the asset
        // it named.
        if (statement.step() != SQLITE_ROW)
            return std::nullopt;
        return columnText(statement, 0);
    });
}

std::expected<void, DatabaseError> Database::setLastAsset(const QString& folder,
                                                          const std::optional<QString>& assetID)
{
    // The quarantine test comes before the lock: such an identifier never reaches the catalogue.
    if (assetID && IdentityCatalogID::isQuarantined(*assetID))
        return {};
    return guarded([&] { setLastAssetBody(folder, assetID); });
}

// Quarantined identifiers are dropped inside the body, so here too the call succeeds without
// writing.
std::expected<void, DatabaseError> Database::setLastAssetUnlocked(const QString& folder,
                                                                  const std::optional<QString>& assetID)
{
    return catching([&] { setLastAssetBody(folder, assetID); });
}

} // namespace tarvo
