/*
 * Reads and writes the single rows that a relink touches in the assets, xmp_provenance and
 * recent_folders tables. A move takes two steps: stage() parks the photo under a placeholder path,
 * and relocate() finds it by that placeholder and writes the final one. The guarded updates repeat
 * the expected old state in their WHERE clause and return false when they did not change exactly
 * one row, which tells the caller that the catalogue is not as planned. Nothing here begins or
 * commits a transaction, so grouping the steps is up to the caller.
 */
#include "Store/IdentityRelinkRows.h"

#include <sqlite3.h>

#include <bit>

namespace tarvo {

namespace {

QString folderOf(const QString& path)
{
    // "/a/b.jpg" gives "/a" and "/b.jpg" gives "/", since cutting at slash 0 would leave nothing.
    // A path without a slash gives a null string.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

bool sameBits(double a, double b)
{
    // Stricter than ==: 0.0 and -0.0 differ here, and a NaN equals itself when its bits match.
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The scanned file's folder, name, extension, size and time, at `first` and the four after it.
void bindFile(Statement& statement, int first, const Asset& scanned)
{
    // The SQL must number its parameters in this order. revise() starts at 1, relocate() at 2 and
    // insert() at 3, so their next free numbers are 6, 7 and 8.
    Database::bindText(statement, first, folderOf(scanned.url));
    Database::bindText(statement, first + 1, scanned.filename);
    Database::bindText(statement, first + 2, scanned.ext);
    Database::bindInt(statement, first + 3, scanned.size);
    Database::bindDouble(statement, first + 4, scanned.mtimeMs);
}

} // namespace

// Prepares the statement on first use and keeps it in the slot for later calls. Once the slot is
// filled the SQL argument is ignored, so each slot must belong to one text. The returned pointer
// refers into the slot, and the next call with that slot rearms the same statement, so results
// have to be read before then. A failed preparation leaves the slot empty, and the next call tries
// again.
std::expected<Statement*, DatabaseError> IdentityRelinkRows::statement(std::optional<Statement>& slot,
                                                                       const char* sql)
{
    if (slot) {
        slot->rearm();
        return &*slot;
    }
    auto prepared = db_.prepare(sql);
    if (!prepared)
        return std::unexpected(prepared.error());
    slot = std::move(*prepared);
    return &*slot;
}

std::expected<bool, DatabaseError> IdentityRelinkRows::changedOne(Statement& statement)
{
    // The count is read only after the step has finished, as it would otherwise describe an
    // earlier change. A step that fails also gives false, not an error.
    return statement.step() == SQLITE_DONE && db_.changes() == 1;
}

// Checks that the row still holds what the plan was made from: same path, size and time, and still
// active. A photo that is gone counts as changed. The time is compared by its bits, so even the
// smallest difference shows.
std::expected<bool, DatabaseError> IdentityRelinkRows::unchanged(const Asset& catalog)
{
    const auto s = statement(check_, "SELECT path, size, mtimeMs, location_state FROM assets WHERE id = ?1;");
    if (!s)
        return std::unexpected(s.error());
    Statement& check = **s;
    Database::bindText(check, 1, catalog.id);
    if (check.step() != SQLITE_ROW)
        return false;
    const std::optional<QString> path = Database::columnText(check, 0);
    const std::optional<std::int64_t> size = Database::columnInt(check, 1);
    const std::optional<double> mtime = Database::columnDouble(check, 2);
    const std::optional<QString> state = Database::columnText(check, 3);
    return path && *path == catalog.url && size == catalog.size && mtime &&
           sameBits(*mtime, catalog.mtimeMs) && state == QStringLiteral("active");
}

// Parking frees the old path before any final path is written. If one photo moves from /p/1 to
// /p/2 and another the opposite way, staging both first lets each take the other's path without
// two rows ever sharing one. last_known_path keeps the old path meanwhile.
std::expected<bool, DatabaseError> IdentityRelinkRows::stage(const QString& assetID, const QString& fromPath,
                                                             const QString& placeholder)
{
    const auto s = statement(stage_, "UPDATE assets SET path = ?1, dir = NULL WHERE id = ?2 AND path = ?3\n"
                                     "  AND location_state = 'active';");
    if (!s)
        return std::unexpected(s.error());
    Database::bindText(**s, 1, placeholder);
    Database::bindText(**s, 2, assetID);
    Database::bindText(**s, 3, fromPath);
    return changedOne(**s);
}

// For a file whose content changed at the same path. Everything derived from the old content is
// cleared and the status returns to pending, while the identifier and the columns not named here
// stay. The path is only a condition, so the row must already be at the scanned location.
std::expected<bool, DatabaseError> IdentityRelinkRows::revise(const QString& assetID, const Asset& scanned)
{
    const auto s = statement(
        revise_, "UPDATE assets SET\n"
                 "  dir = ?1, filename = ?2, ext = ?3, size = ?4, mtimeMs = ?5,\n"
                 "  status = 'pending', error = NULL,\n"
                 "  focus_score = NULL, region_score = NULL, blurry = 0, phash = NULL, grp = NULL,\n"
                 "  has_preview = NULL, has_thumb = NULL, has_grid = NULL\n"
                 "WHERE id = ?6 AND path = ?7 AND location_state = 'active';");
    if (!s)
        return std::unexpected(s.error());
    bindFile(**s, 1, scanned);
    Database::bindText(**s, 6, assetID);
    Database::bindText(**s, 7, scanned.url);
    return changedOne(**s);
}

// Second half of a move. Matching on the placeholder means that only a row parked by stage() with
// that same placeholder is completed. The analysis columns and the status are left alone, unlike
// in revise(), because a relocated photo keeps its results.
std::expected<bool, DatabaseError> IdentityRelinkRows::relocate(const QString& assetID,
                                                                const QString& placeholder,
                                                                const QString& toPath, const Asset& scanned)
{
    const auto s =
        statement(relocate_, "UPDATE assets SET\n"
                             "  path = ?1, last_known_path = ?1, dir = ?2, filename = ?3, ext = ?4,\n"
                             "  size = ?5, mtimeMs = ?6\n"
                             "WHERE id = ?7 AND path = ?8 AND location_state = 'active';");
    if (!s)
        return std::unexpected(s.error());
    Database::bindText(**s, 1, toPath);
    bindFile(**s, 2, scanned);
    Database::bindText(**s, 7, assetID);
    Database::bindText(**s, 8, placeholder);
    return changedOne(**s);
}

std::expected<void, DatabaseError> IdentityRelinkRows::insert(const QString& id, const Asset& scanned)
{
    // Parameter 2 fills both path and last_known_path, so a new row starts with the two equal.
    const auto s =
        statement(insert_, "INSERT INTO assets (\n"
                           "  id, path, last_known_path, location_state, inactive_at,\n"
                           "  dir, filename, ext, size, mtimeMs, status\n"
                           ") VALUES (?1, ?2, ?2, 'active', NULL, ?3, ?4, ?5, ?6, ?7, 'pending');");
    if (!s)
        return std::unexpected(s.error());
    Database::bindText(**s, 1, id);
    Database::bindText(**s, 2, scanned.url);
    bindFile(**s, 3, scanned);
    // There is no expected old state to miss here, so anything but completion is an error, where
    // the guarded updates would return false.
    if ((*s)->step() != SQLITE_DONE)
        return std::unexpected(db_.dbError(QStringLiteral("insert reconciled asset")));
    return {};
}

// Tells three outcomes apart: no row gives an empty optional, a row gives an entry, and a failed
// step gives an error. A row whose asset_id was cleared by distrustProvenance() still counts as
// found.
std::expected<std::optional<IdentityRelinkRows::ProvenanceEntry>, DatabaseError>
IdentityRelinkRows::provenanceAt(const QString& sidecarPath)
{
    const auto s =
        statement(provenance_, "SELECT asset_id, mtime_ms FROM xmp_provenance WHERE sidecar_path = ?1;");
    if (!s)
        return std::unexpected(s.error());
    Database::bindText(**s, 1, sidecarPath);
    const int result = (*s)->step();
    if (result == SQLITE_DONE)
        return std::nullopt;
    if (result != SQLITE_ROW)
        return std::unexpected(db_.dbError(QStringLiteral("load relocated XMP provenance")));
    return ProvenanceEntry{Database::columnText(**s, 0), Database::columnDouble(**s, 1)};
}

std::expected<bool, DatabaseError> IdentityRelinkRows::moveProvenance(const QString& fromSidecar,
                                                                      const QString& toSidecar,
                                                                      const QString& assetID)
{
    // In SQL, NULL equals nothing, so a row that distrustProvenance() has cleared no longer
    // matches and is not moved.
    const auto s = statement(moveProvenance_, "UPDATE xmp_provenance SET sidecar_path = ?1\n"
                                              "WHERE sidecar_path = ?2 AND asset_id = ?3;");
    if (!s)
        return std::unexpected(s.error());
    Database::bindText(**s, 1, toSidecar);
    Database::bindText(**s, 2, fromSidecar);
    Database::bindText(**s, 3, assetID);
    return changedOne(**s);
}

// Removes the link to the photo but keeps the row and its recorded time. A second call for the
// same pair finds no match and returns false.
std::expected<bool, DatabaseError> IdentityRelinkRows::distrustProvenance(const QString& sidecarPath,
                                                                          const QString& assetID)
{
    const auto s = statement(distrust_, "UPDATE xmp_provenance SET asset_id = NULL\n"
                                        "WHERE sidecar_path = ?1 AND asset_id = ?2;");
    if (!s)
        return std::unexpected(s.error());
    Database::bindText(**s, 1, sidecarPath);
    Database::bindText(**s, 2, assetID);
    return changedOne(**s);
}

std::expected<std::optional<IdentityRelinkRows::RecentFolderRow>, DatabaseError>
IdentityRelinkRows::recentFolder(const QString& path)
{
    auto prepared = db_.prepare("SELECT last_opened, asset_count, last_asset_id\n"
                                "FROM recent_folders WHERE path = ?1;");
    if (!prepared)
        return std::unexpected(prepared.error());
    Statement& statement = *prepared;
    Database::bindText(statement, 1, path);
    const int result = statement.step();
    if (result == SQLITE_DONE)
        return std::nullopt;
    if (result != SQLITE_ROW)
        return std::unexpected(db_.dbError(QStringLiteral("load recent for whole-folder relink")));
    // A NULL last_opened is read as 0, while the count and the last asset may stay absent.
    return RecentFolderRow{Database::columnDouble(statement, 0).value_or(0),
                           Database::columnInt(statement, 1), Database::columnText(statement, 2)};
}

// Replaces all three values when the folder already has a row. Nothing is combined with the old
// row, so a caller that merges two folders must read both with recentFolder() and work out the
// result first.
std::expected<void, DatabaseError> IdentityRelinkRows::putRecentFolder(const QString& path,
                                                                       const RecentFolderRow& row)
{
    auto prepared = db_.prepare("INSERT INTO recent_folders (path, last_opened, asset_count, last_asset_id)\n"
                                "VALUES (?1, ?2, ?3, ?4)\n"
                                "ON CONFLICT(path) DO UPDATE SET\n"
                                "  last_opened = excluded.last_opened,\n"
                                "  asset_count = excluded.asset_count,\n"
                                "  last_asset_id = excluded.last_asset_id;");
    if (!prepared)
        return std::unexpected(prepared.error());
    Database::bindText(*prepared, 1, path);
    Database::bindDouble(*prepared, 2, row.opened);
    Database::bindInt(*prepared, 3, row.count);
    Database::bindText(*prepared, 4, row.lastAssetID);
    if (prepared->step() != SQLITE_DONE)
        return std::unexpected(db_.dbError(QStringLiteral("merge recent whole-folder destination")));
    return {};
}

std::expected<void, DatabaseError> IdentityRelinkRows::removeRecentFolder(const QString& path)
{
    auto prepared = db_.prepare("DELETE FROM recent_folders WHERE path = ?1;");
    if (!prepared)
        return std::unexpected(prepared.error());
    Database::bindText(*prepared, 1, path);
    // Deleting a folder that has no row also completes, so removal can be repeated without an
    // error.
    if (prepared->step() != SQLITE_DONE)
        return std::unexpected(db_.dbError(QStringLiteral("remove old recent whole-folder source")));
    return {};
}

// Changes the count alone, leaving the time and the resume point. A folder that is not listed
// stays unlisted, and the call still succeeds.
std::expected<void, DatabaseError> IdentityRelinkRows::setRecentFolderAssetCount(const QString& path,
                                                                                 std::int64_t count)
{
    auto prepared = db_.prepare("UPDATE recent_folders SET asset_count = ?1 WHERE path = ?2;");
    if (!prepared)
        return std::unexpected(prepared.error());
    Database::bindInt(*prepared, 1, count);
    Database::bindText(*prepared, 2, path);
    if (prepared->step() != SQLITE_DONE)
        return std::unexpected(
            db_.dbError(QStringLiteral("update recent count after identity deactivation")));
    return {};
}

} // namespace tarvo
