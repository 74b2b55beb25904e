// Asset rows: merging scans by path, reading a folder's photos, storing indexing results,
// derivative flags, burst groups and decisions.
#include "Store/AssetRowReading.h"
#include "Store/CatalogueOrder.h"
#include "Store/Database.h"
#include "Store/DatabaseStatementText.h"
#include "Store/HeldConnection.h"

#include "Platform/CanonicalPath.h"

#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tarvo {

namespace {

using DatabaseStatementText::forEachSlice;
using DatabaseStatementText::placeholders;

// Common SELECT head for the readers that decode a row through readAsset. It ends in a space so
// that a WHERE clause can be appended directly. The decoder reads columns by position, so a change
// to the column list has to be matched there.
const QByteArray assetColumns =
    QByteArray("SELECT ") + DatabaseStatementText::assetColumnList + QByteArray(" FROM assets ");

// Both path and last_known_path are filled from ?2. On a path conflict the stored id, rating,
// label and pick stay as they are. SQLite evaluates the right-hand sides against the old row, so
// the CASE tests still see the old size although size is assigned first. Example: a stored size of
// 100 and a scanned size of 120 give status 'pending' and clear error, scores, phash, grp and the
// derivative flags; equal size and mtimeMs leave them untouched.
constexpr char upsertStatement[] =
    "INSERT INTO assets (\n"
    "  id, path, last_known_path, location_state, inactive_at,\n"
    "  dir, filename, ext, size, mtimeMs, status\n"
    ") VALUES (?1, ?2, ?2, 'active', NULL, ?3, ?4, ?5, ?6, ?7, 'pending')\n"
    "ON CONFLICT(path) DO UPDATE SET\n"
    "  dir     = excluded.dir,\n"
    "  size    = excluded.size,\n"
    "  mtimeMs = excluded.mtimeMs,\n"
    "  status  = CASE WHEN assets.size <> excluded.size OR assets.mtimeMs <> excluded.mtimeMs\n"
    "                 THEN 'pending' ELSE assets.status END,\n"
    "  error   = CASE WHEN assets.size <> excluded.size OR assets.mtimeMs <> excluded.mtimeMs\n"
    "                 THEN NULL ELSE assets.error END,\n"
    "  focus_score  = CASE WHEN assets.size <> excluded.size OR assets.mtimeMs <> excluded.mtimeMs\n"
    "                      THEN NULL ELSE assets.focus_score END,\n"
    "  region_score = CASE WHEN assets.size <> excluded.size OR assets.mtimeMs <> excluded.mtimeMs\n"
    "                      THEN NULL ELSE assets.region_score END,\n"
    "  blurry  = CASE WHEN assets.size <> excluded.size OR assets.mtimeMs <> excluded.mtimeMs\n"
    "                 THEN 0 ELSE assets.blurry END,\n"
    "  phash   = CASE WHEN assets.size <> excluded.size OR assets.mtimeMs <> excluded.mtimeMs\n"
    "                 THEN NULL ELSE assets.phash END,\n"
    "  grp     = CASE WHEN assets.size <> excluded.size OR assets.mtimeMs <> excluded.mtimeMs\n"
    "                 THEN NULL ELSE assets.grp END,\n"
    "  has_preview = CASE WHEN assets.size <> excluded.size OR assets.mtimeMs <> excluded.mtimeMs\n"
    "                     THEN NULL ELSE assets.has_preview END,\n"
    "  has_thumb   = CASE WHEN assets.size <> excluded.size OR assets.mtimeMs <> excluded.mtimeMs\n"
    "                     THEN NULL ELSE assets.has_thumb END,\n"
    "  has_grid    = CASE WHEN assets.size <> excluded.size OR assets.mtimeMs <> excluded.mtimeMs\n"
    "                     THEN NULL ELSE assets.has_grid END;";

// Keeps three states apart for the derivative columns: an absent value stays absent, which is not
// the same as a known false (0) or true (1).
std::optional<std::int64_t> flag(const std::optional<bool>& value)
{
    if (!value)
        return std::nullopt;
    return *value ? 1 : 0;
}

// Works on the text alone, without touching the disk: "/a/b.jpg" gives "/a", "/b.jpg" gives "/",
// and "b.jpg" gives a null string.
QString folderOfPath(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    // A slash at position 0 is the root itself; left(0) would turn the root folder into an empty
    // string.
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

// The canonical folder path without trailing separators ("" for the root), so that the range
// (base + "/", base + "0") holds exactly the paths below it.
QString folderRangeBase(const QString& folder)
{
    // Trailing separators are removed in a loop, so the root "/" ends as "" and callers can append
    // their own separator without doubling it.
    QString base = canonicalPath(folder);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

} // namespace

// Decodes a row on top of an empty Asset. upsertBody calls readAssetLike itself, because there the
// scanned photo is at hand to serve as the starting point.
Asset Database::readAsset(sqlite3_stmt* statement)
{
    return AssetRowReading::readAssetLike(statement, Asset{});
}

QList<Asset> Database::naturalSorted(QList<Asset> assets)
{
    return sortedByNaturalPathOrder(std::move(assets));
}

// ---------------------------------------------------------------- lookups by path

QHash<QString, Database::CacheKey> Database::loadCacheKeysByPathBody(const QStringList& paths)
{
    QHash<QString, CacheKey> keys;
    keys.reserve(paths.size());
    // The path list is cut into slices, each with its own statement because the number of
    // placeholders depends on the slice. The results gather in one hash, and a path without a row
    // is simply missing from it. There is no location_state filter, so inactive rows are reported
    // here too, unlike in forEachStoredRow.
    forEachSlice(paths.size(), [&](qsizetype first, qsizetype count) {
        Statement statement = prepareOrThrow("SELECT path, size, mtimeMs FROM assets WHERE path IN (" +
                                             placeholders(count) + ");");
        // SQLite numbers parameters from 1 within each statement, while the path index continues
        // from the start of the slice.
        for (qsizetype i = 0; i < count; ++i)
            bindText(statement, static_cast<int>(i + 1), paths[first + i]);
        int result = SQLITE_ROW;
        while ((result = statement.step()) == SQLITE_ROW) {
            auto path = columnText(statement, 0);
            if (!path)
                continue;
            keys.insert(
                *path, CacheKey{columnInt(statement, 1).value_or(0), columnDouble(statement, 2).value_or(0)});
        }
        // The loop ends on the first result that is not a row. Only SQLITE_DONE means the read was
        // complete; accepting another code would make unread paths look like paths that are not in
        // the catalogue.
        if (result != SQLITE_DONE)
            fail(QStringLiteral("load asset cache keys by path"));
    });
    return keys;
}

// Hands each active row at the given paths to take while the statement is still open on it. Rows
// arrive in the order SQLite finds them, not in the order of the paths, and a path without an
// active row produces no call. Callers that need to match rows to paths must do so by the row's
// own path, as loadByPathsBody does.
template <class F> void Database::forEachStoredRow(const QStringList& paths, F&& take)
{
    forEachSlice(paths.size(), [&](qsizetype first, qsizetype count) {
        Statement statement =
            prepareOrThrow(QByteArray(assetColumns) + "WHERE location_state = 'active' AND path IN (" +
                           placeholders(count) + ");");
        for (qsizetype i = 0; i < count; ++i)
            bindText(statement, static_cast<int>(i + 1), paths[first + i]);
        const HeldConnection held(statement);
        int result = SQLITE_ROW;
        while ((result = statement.step()) == SQLITE_ROW)
            take(readAsset(statement));
        if (result != SQLITE_DONE)
            fail(QStringLiteral("load authoritative assets by path"));
    });
}

QHash<QString, Asset> Database::loadByPathsBody(const QStringList& paths)
{
    QHash<QString, Asset> rows;
    rows.reserve(paths.size());
    forEachStoredRow(paths, [&](Asset&& asset) {
        // The key is copied out before the asset is moved, so it does not refer to a member of an
        // object that is being given away.
        const QString key = asset.url;
        rows.insert(key, std::move(asset));
    });
    return rows;
}

// For identifiers that already name a row: identifier -> that row's path ("" when inactive).
QHash<QString, QString> Database::pathsOwningIdentifiers(const QStringList& ids)
{
    QHash<QString, QString> owners;
    forEachSlice(ids.size(), [&](qsizetype first, qsizetype count) {
        // Inactive rows are included on purpose of the lookup: they hold their identifier as
        // firmly as active ones, and an insert with that identifier would collide with them. An
        // identifier that is absent from the result is free.
        Statement statement =
            prepareOrThrow("SELECT id, path FROM assets WHERE id IN (" + placeholders(count) + ");");
        for (qsizetype i = 0; i < count; ++i)
            bindText(statement, static_cast<int>(i + 1), ids[first + i]);
        int result = SQLITE_ROW;
        while ((result = statement.step()) == SQLITE_ROW)
            owners.insert(columnText(statement, 0).value_or(QString()),
                          columnText(statement, 1).value_or(QString()));
        if (result != SQLITE_DONE)
            fail(QStringLiteral("load asset identifiers"));
    });
    return owners;
}

std::expected<QHash<QString, Asset>, DatabaseError> Database::loadByPaths(const QStringList& paths)
{
    return guarded([&] { return loadByPathsBody(paths); });
}

std::expected<QHash<QString, Database::CacheKey>, DatabaseError>
Database::loadCacheKeysByPath(const QStringList& paths)
{
    return guarded([&] { return loadCacheKeysByPathBody(paths); });
}

// ---------------------------------------------------------------- upsert

QList<Asset> Database::upsertBody(const QList<Asset>& scanned, IdentifierConflict onConflict)
{
    using AssetRowReading::readAssetLike;
    // One read of the stored rows answers both questions of a merge: which photos must be written
    // (a new path, or a size or modification time that changed) and, for every other photo, what
    // the catalogue holds, which is the answer. A row that is inactive still counts as stored, but
    // its photo is the scanned one.
    enum class Stored : char { none, inactive, active };
    // The rows at the paths of scanned[slots[i]], each handed to `take` as (i, whether the row is
    // active, the statement positioned on it). The paths go to SQLite as one JSON array, so
    // nothing is bound or allocated per photo.
    const auto forEachRowAtPaths = [this](const std::vector<qsizetype>& slots, const QList<Asset>& photos,
                                          auto&& take) {
        // An empty list needs no JSON and no statement; the second read in this method relies on
        // this if nothing is left to look up.
        if (slots.empty())
            return;
        // SQLITE_STATIC tells SQLite not to copy the text, so the buffer must stay alive and
        // unchanged while the statement runs. Declaring it before the statement makes it outlive
        // the statement.
        const std::string json = AssetRowReading::listedPaths(photos, slots);
        Statement statement = prepareOrThrow(AssetRowReading::rowsAtListedPathsStatement());
        sqlite3_bind_text(statement, 1, json.data(), static_cast<int>(json.size()), SQLITE_STATIC);
        if (AssetRowReading::forEachListedRow(statement, slots.size(), take) != SQLITE_DONE)
            fail(QStringLiteral("load assets by path"));
    };
    const qsizetype count = scanned.size();
    // The first read covers each photo, so this list maps i to i and the index handed to the
    // callback is directly a position in the scan. The second read passes a shorter list and has
    // to translate the index.
    std::vector<qsizetype> all(static_cast<std::size_t>(count));
    for (qsizetype i = 0; i < count; ++i)
        all[static_cast<std::size_t>(i)] = i;
    // Starts as none and is changed only when a row arrives, so whatever still says none after the
    // read is a new path.
    std::vector<Stored> stored(static_cast<std::size_t>(count), Stored::none);
    // The answer is built in the scan's order as the rows come (the list drives the join, so they
    // come in its order): each photo is put in place once, never copied first and overwritten.
    QList<Asset> result;
    result.reserve(count);
    // Fills the result with scanned photos up to, but not including, end. With two entries present
    // and end at 5 it appends photos 2, 3 and 4; when the result is already that long it does
    // nothing.
    const auto keepScannedUpTo = [&](qsizetype end) {
        while (result.size() < end)
            result.append(scanned.at(result.size()));
    };
    // Positions in the scan that must go to the database. Changed rows are collected during the
    // read, new paths after it.
    std::vector<qsizetype> written;
    forEachRowAtPaths(all, scanned, [&](qsizetype slot, bool active, sqlite3_stmt* statement) {
        const Asset& asset = scanned.at(slot);
        stored[static_cast<std::size_t>(slot)] = active ? Stored::active : Stored::inactive;
        // Columns 4 and 5 must stay size and mtimeMs in the listed-paths statement. The time is
        // compared exactly, so even the smallest difference counts as a changed file. A NULL in
        // the row is compared as 0.
        const bool unchanged = columnInt(statement, 4).value_or(0) == asset.size &&
                               columnDouble(statement, 5).value_or(0) == asset.mtimeMs;
        if (!unchanged)
            written.push_back(slot);
        // Fills the gap left by photos without a row. Example with five photos and rows at 0 and
        // 3: row 0 is appended, row 3 first brings in scanned photos 1 and 2 and then itself, and
        // the call after the read adds photo 4.
        keepScannedUpTo(slot);
        // A changed row is about to be overwritten, so its stored values are not the answer; it is
        // read again after the write.
        const bool fromRow = unchanged && active;
        if (slot < result.size()) { // out of the list's order: put where it belongs
            if (fromRow)
                result[slot] = readAssetLike(statement, asset);
        } else {
            // The result has exactly slot entries at this point, so appending puts the photo at
            // its own position.
            result.append(fromRow ? readAssetLike(statement, asset) : asset);
        }
    });
    // Adds the photos behind the last row found, or the whole scan if there was none. From here on
    // the result has count entries, which the assignments by slot further down depend on.
    keepScannedUpTo(count);

    QStringList newIDs;
    for (qsizetype i = 0; i < count; ++i) {
        if (stored[static_cast<std::size_t>(i)] == Stored::none) {
            written.push_back(i);
            // Only new paths bring their own identifier into the table. A path that is already
            // stored keeps the identifier of its row, so its scanned one cannot collide.
            newIDs.append(scanned.at(i).id);
        }
    }
    // Changed and new positions were collected one after the other, for example 1, 4 and then 0,
    // 2; sorting gives 0, 1, 2, 4.
    std::sort(written.begin(), written.end()); // written in the scan's order

    // A new path whose identifier another row already holds (an inactive row, or one moved by
    // identity) would fail the whole merge; with quarantine the other row stays as it is and
    // the file comes back under a quarantine identifier.
    if (onConflict == IdentifierConflict::quarantine && !newIDs.isEmpty()) {
        const QHash<QString, QString> owners = pathsOwningIdentifiers(newIDs);
        if (!owners.isEmpty()) {
            // The predicate does two things: it drops the slot from the write list and puts the
            // quarantined photo in the result. Because the slot is gone from the list, the read
            // after the write does not replace that photo.
            std::erase_if(written, [&](qsizetype slot) {
                const Asset& asset = scanned.at(slot);
                // A slot with a stored row always stays in the list, since its write is an update
                // by path that leaves the identifier alone.
                if (stored[static_cast<std::size_t>(slot)] != Stored::none || !owners.contains(asset.id))
                    return false;
                result[slot] = IdentityCatalogID::quarantinedAsset(asset);
                return true;
            });
        }
    }

    // Nothing to write means no transaction and no new back-fill pass. The last count becomes 0
    // while the cumulative count keeps its value.
    if (written.empty()) {
        lastUpsertWriteCount_ = 0;
        return result;
    }
    // One transaction covers the rows and the back-fill restart, so a failure part way does not
    // leave half a scan merged.
    inTransaction([&] {
        Statement insert = prepareOrThrow(upsertStatement);
        for (const qsizetype slot : written) {
            const Asset& asset = scanned.at(slot);
            // One prepared statement serves the whole list. SQLite refuses new bindings on a
            // statement that has been stepped and not reset, so rearming comes before binding.
            insert.rearm();
            bindText(insert, 1, asset.id);
            bindText(insert, 2, asset.url);
            // The folder is derived from the path being written, which keeps the dir and path
            // columns in agreement.
            bindText(insert, 3, folderOfPath(asset.url));
            bindText(insert, 4, asset.filename);
            bindText(insert, 5, asset.ext);
            bindInt(insert, 6, asset.size);
            bindDouble(insert, 7, asset.mtimeMs);
            stepDone(insert, "upsert step");
        }
        // New or changed files start a new identity back-fill pass.
        restartShadowBackfill();
    });
    // The counters change only after the transaction has returned, so a failed merge leaves them
    // as they were. They count the photos sent to the database, not the size of the scan.
    lastUpsertWriteCount_ = static_cast<std::int64_t>(written.size());
    cumulativeUpsertWriteCount_ += static_cast<std::int64_t>(written.size());

    // What was written is read back; a path still without an active row keeps the scanned photo.
    forEachRowAtPaths(written, scanned, [&](qsizetype index, bool active, sqlite3_stmt* statement) {
        // The index counts within the written list and must be mapped back. With written holding 1
        // and 4, index 1 means photo 4.
        const qsizetype slot = written[static_cast<std::size_t>(index)];
        if (active)
            result[slot] = readAssetLike(statement, scanned.at(slot));
    });
    return result;
}

QList<Asset> Database::upsertScanSnapshotBody(const CatalogueScan& scan, const QString& folder,
                                              IdentifierConflict onConflict)
{
    // The merge comes first, so the folder read further down already sees the new and changed
    // rows. A complete scan without failures returns here in the scan's order; only the longer
    // path sorts again.
    QList<Asset> upserted = upsertBody(scan.assets, onConflict);
    if (scan.complete && scan.statFailurePaths.isEmpty())
        return upserted;

    // Rows the scan could not confirm stay in view: all of them after an incomplete walk, only
    // files that exist but could not be examined after a complete one.
    QSet<QString> upsertedIDs;
    // Rows read from the folder are matched by identifier, so a photo already in the merge result
    // is not listed twice.
    for (const Asset& asset : upserted)
        upsertedIDs.insert(asset.id);
    const QSet<QString> failures(scan.statFailurePaths.cbegin(), scan.statFailurePaths.cend());
    for (Asset& row : assetsForFolderBody(folder)) {
        if (upsertedIDs.contains(row.id))
            continue;
        // Example for a complete walk that found a.jpg and could not examine b.jpg, with a, b and
        // c stored: b is added back, while c is left out of the answer. Its row is not deleted
        // here.
        if (!scan.complete || failures.contains(row.url))
            upserted.append(std::move(row));
    }
    // The unconfirmed rows were appended at the end, so the combined list has to be put in order
    // again.
    return naturalSorted(std::move(upserted));
}

std::expected<QList<Asset>, DatabaseError> Database::upsert(const QList<Asset>& scanned,
                                                            IdentifierConflict onConflict)
{
    return guarded([&] { return upsertBody(scanned, onConflict); });
}

// Runs the same merge as upsert, but through catching instead of guarded.
std::expected<QList<Asset>, DatabaseError> Database::upsertUnlocked(const QList<Asset>& scanned,
                                                                    IdentifierConflict onConflict)
{
    return catching([&] { return upsertBody(scanned, onConflict); });
}

std::expected<QList<Asset>, DatabaseError>
Database::upsertScanSnapshot(const CatalogueScan& scan, const QString& folder, IdentifierConflict onConflict)
{
    return guarded([&] { return upsertScanSnapshotBody(scan, folder, onConflict); });
}

// Counterpart of upsertScanSnapshot that goes through catching, as upsertUnlocked does for a plain
// merge.
std::expected<QList<Asset>, DatabaseError> Database::upsertScanSnapshotUnlocked(const CatalogueScan& scan,
                                                                                const QString& folder,
                                                                                IdentifierConflict onConflict)
{
    return catching([&] { return upsertScanSnapshotBody(scan, folder, onConflict); });
}

// Number of photos written by the latest successful merge, 0 if it found nothing to write. It is
// read under lock_.
std::int64_t Database::lastUpsertWriteCount() const
{
    std::lock_guard guard(lock_);
    return lastUpsertWriteCount_;
}

std::int64_t Database::cumulativeUpsertWriteCount() const
{
    std::lock_guard guard(lock_);
    return cumulativeUpsertWriteCount_;
}

// Restarts only the running sum; the count of the latest merge is kept.
void Database::resetCumulativeUpsertWriteCount()
{
    std::lock_guard guard(lock_);
    cumulativeUpsertWriteCount_ = 0;
}

// ---------------------------------------------------------------- folder reads

QList<Asset> Database::assetsForFolderBody(const QString& folder)
{
    const QString base = folderRangeBase(folder);
    // A half-open range on path picks the folder and its subfolders. For "/photos" the bounds are
    // "/photos/" and "/photos0": in byte order "/photos/2024/a.jpg" lies between them,
    // "/photos-old/a.jpg" sorts before the first and "/photos2/a.jpg" after the second.
    Statement statement = prepareOrThrow(
        QByteArray(assetColumns) + "WHERE location_state = 'active' AND path IS NOT NULL AND path >= ?1 AND "
                                   "path < ?2;");
    bindText(statement, 1, base + QLatin1Char('/'));
    bindText(statement, 2, base + QLatin1Char('0')); // '0' is the character after '/'
    QList<Asset> rows;
    // Only a starting capacity that saves early reallocations; larger folders still grow the list.
    rows.reserve(4096);
    const HeldConnection held(statement);
    int result = SQLITE_ROW;
    while ((result = statement.step()) == SQLITE_ROW)
        rows.append(readAsset(statement));
    if (result != SQLITE_DONE)
        fail(QStringLiteral("load active folder assets"));
    return naturalSorted(std::move(rows));
}

std::expected<QList<Asset>, DatabaseError> Database::assetsForFolder(const QString& folder)
{
    return guarded([&] { return assetsForFolderBody(folder); });
}

// Finds the folder's photos by an equal dir or a LIKE pattern instead of the path range of
// assetsForFolderBody. SQLite's LIKE ignores ASCII case by default, so the two reads can differ
// for folders whose names differ only in case.
std::expected<QList<Asset>, DatabaseError> Database::assetsForFolderLegacyLike(const QString& folder)
{
    return guarded([&] {
        // The dir comparison needs the folder as canonicalPath returns it, while the pattern needs
        // the base without a trailing separator, hence two forms of the same folder.
        const QString canonical = canonicalPath(folder);
        QString escaped = folderRangeBase(folder);
        // The backslash must be escaped first. "a_b" becomes "a\_b"; if the backslash came last,
        // the one just added would be doubled and the underscore would be a wildcard again.
        escaped.replace(QLatin1String("\\"), QLatin1String("\\\\"))
            .replace(QLatin1String("%"), QLatin1String("\\%"))
            .replace(QLatin1String("_"), QLatin1String("\\_"));
        Statement statement = prepareOrThrow(QByteArray(assetColumns) +
                                             "WHERE location_state = 'active' AND path IS NOT NULL AND "
                                             "(dir = ?1 OR path LIKE ?2 ESCAPE '\\');");
        bindText(statement, 1, canonical);
        // The percent sign is appended after the escaping, so it is the one wildcard in the
        // pattern.
        bindText(statement, 2, escaped + QStringLiteral("/%"));
        QList<Asset> rows;
        int result = SQLITE_ROW;
        while ((result = statement.step()) == SQLITE_ROW)
            rows.append(readAsset(statement));
        if (result != SQLITE_DONE)
            fail(QStringLiteral("load legacy active folder assets"));
        return naturalSorted(std::move(rows));
    });
}

// Lists active rows in no particular order, since the statement does not sort.
std::expected<QList<std::pair<QString, QString>>, DatabaseError> Database::allAssetPaths()
{
    return guarded([&] {
        Statement statement = prepareOrThrow(
            "SELECT id, path FROM assets WHERE location_state = 'active' AND path IS NOT NULL;");
        QList<std::pair<QString, QString>> out;
        int result = SQLITE_ROW;
        while ((result = statement.step()) == SQLITE_ROW) {
            auto id = columnText(statement, 0);
            auto path = columnText(statement, 1);
            // One undecodable row fails the whole call, so a caller does not mistake a shortened
            // list for the full set of active photos.
            if (!id || id->isEmpty() || !path)
                fail(QStringLiteral("decode active asset path"));
            out.append({*id, *path});
        }
        if (result != SQLITE_DONE)
            fail(QStringLiteral("load all active asset paths"));
        return out;
    });
}

// ---------------------------------------------------------------- indexing results and flags

void Database::saveIndexResultBody(const Asset& asset)
{
    // The WHERE clause ties the result to the file version that was indexed. If a scan has
    // meanwhile changed the row's size from 100 to 120, a result computed for size 100 matches no
    // row and changes nothing. That case is not reported: the call still succeeds.
    Statement statement =
        prepareOrThrow("UPDATE assets SET\n"
                       "  make = ?1, model = ?2, lens = ?3, iso = ?4, fNumber = ?5,\n"
                       "  exposureTime = ?6, focalLength = ?7, captureTime = ?8,\n"
                       "  pixelWidth = ?9, pixelHeight = ?10, orientation = ?11,\n"
                       "  status = ?12, error = ?13,\n"
                       "  focus_score = ?14, region_score = ?15, blurry = ?16, phash = ?17, grp = ?18,\n"
                       "  has_preview = ?19, has_thumb = ?20, has_grid = ?21\n"
                       "WHERE id = ?22 AND size = ?23 AND mtimeMs = ?24;");
    // Binds NULL for a missing number, so that an unknown aperture or score is not stored as a
    // measured 0.
    const auto bindOptionalDouble = [&](int index, const std::optional<double>& value) {
        if (value)
            bindDouble(statement, index, *value);
        else
            sqlite3_bind_null(statement, index);
    };
    bindText(statement, 1, asset.make);
    bindText(statement, 2, asset.model);
    bindText(statement, 3, asset.lens);
    bindInt(statement, 4, asset.iso);
    bindOptionalDouble(5, asset.fNumber);
    bindText(statement, 6, asset.exposureTime);
    bindText(statement, 7, asset.focalLength);
    bindOptionalDouble(8, asset.captureTime);
    bindInt(statement, 9, asset.pixelWidth);
    bindInt(statement, 10, asset.pixelHeight);
    bindInt(statement, 11, asset.orientation);
    bindText(statement, 12, rawValue(asset.status));
    bindText(statement, 13, asset.error);
    bindOptionalDouble(14, asset.focusScore);
    bindOptionalDouble(15, asset.regionScore);
    // blurry has two states and is stored as 0 or 1; the three derivative flags below may also be
    // unknown and go through flag.
    bindInt(statement, 16, asset.blurry ? 1 : 0);
    bindText(statement, 17, asset.phash);
    bindText(statement, 18, asset.group);
    bindInt(statement, 19, flag(asset.hasPreview));
    bindInt(statement, 20, flag(asset.hasThumb));
    bindInt(statement, 21, flag(asset.hasGrid));
    // The last three parameters select the row and are not written.
    bindText(statement, 22, asset.id);
    bindInt(statement, 23, asset.size);
    bindDouble(statement, 24, asset.mtimeMs);
    stepDone(statement, "saveIndexResult step");
}

std::expected<void, DatabaseError> Database::saveIndexResult(const Asset& asset)
{
    return guarded([&] { saveIndexResultBody(asset); });
}

std::expected<void, DatabaseError> Database::saveIndexResultUnlocked(const Asset& asset)
{
    return catching([&] { saveIndexResultBody(asset); });
}

// Opens no transaction of its own; setDerivativePresenceBatch wraps it so that the batch is stored
// as a whole. As with indexing results, an item whose size or mtimeMs no longer fits the row
// updates nothing.
void Database::setDerivativePresenceStatements(const QList<DerivativePresence>& batch)
{
    Statement statement = prepareOrThrow("UPDATE assets SET has_preview = ?1, has_thumb = ?2, has_grid = ?3\n"
                                         "WHERE id = ?4 AND size = ?5 AND mtimeMs = ?6;");
    for (const DerivativePresence& item : batch) {
        statement.rearm();
        bindInt(statement, 1, flag(item.hasPreview));
        bindInt(statement, 2, flag(item.hasThumb));
        bindInt(statement, 3, flag(item.hasGrid));
        bindText(statement, 4, item.id);
        bindInt(statement, 5, item.size);
        bindDouble(statement, 6, item.mtimeMs);
        stepDone(statement, "setDerivativePresenceBatch step");
    }
}

std::expected<void, DatabaseError>
Database::setDerivativePresenceBatch(const QList<DerivativePresence>& batch)
{
    // An empty batch is a success and does not start a transaction.
    if (batch.isEmpty())
        return {};
    return guarded([&] { inTransaction([&] { setDerivativePresenceStatements(batch); }); });
}

// Stores a set of assignments in one transaction, so readers of the catalogue do not find half of
// a regrouping. Rows are chosen by identifier alone, without the size and time check used for
// derivative flags, and an unknown identifier is passed over.
std::expected<void, DatabaseError> Database::setGroups(const QList<GroupAssignment>& groups)
{
    if (groups.isEmpty())
        return {};
    return guarded([&] {
        inTransaction([&] {
            Statement statement = prepareOrThrow("UPDATE assets SET grp = ?1 WHERE id = ?2;");
            for (const GroupAssignment& item : groups) {
                statement.rearm();
                bindText(statement, 1, item.group);
                bindText(statement, 2, item.id);
                stepDone(statement, "setGroups step");
            }
        });
    });
}

std::expected<void, DatabaseError> Database::setGroup(const QString& id, const std::optional<QString>& group)
{
    return guarded([&] {
        Statement statement = prepareOrThrow("UPDATE assets SET grp = ?1 WHERE id = ?2;");
        bindText(statement, 1, group);
        bindText(statement, 2, id);
        stepDone(statement, "setGroup step");
    });
}

// ---------------------------------------------------------------- decisions

void Database::setCullingBody(const QString& id, std::int64_t rating, std::optional<LabelColor> label,
                              Pick pick, bool requireAssetRow)
{
    // A quarantined photo never receives a decision; a caller that asked for a confirmed write
    // must learn that nothing was written.
    if (IdentityCatalogID::isQuarantined(id)) {
        // The error text is the same as for a missing row below, so a caller that needs
        // confirmation handles both cases alike.
        if (requireAssetRow)
            fail(QStringLiteral("setCulling matched no asset row"));
        return;
    }
    Statement statement =
        prepareOrThrow("UPDATE assets SET rating = ?1, label = ?2, pick = ?3 WHERE id = ?4;");
    // The rating is normalized at the point of writing, so each caller of the two entry points
    // gets the same treatment.
    bindInt(statement, 1, Asset::normalizeRating(rating));
    bindText(statement, 2, label ? std::optional<QString>(rawValue(*label)) : std::nullopt);
    bindInt(statement, 3, rawValue(pick));
    bindText(statement, 4, id);
    stepDone(statement, "setCulling step");
    // changes() refers to the latest write and must be read before another one runs. SQLite counts
    // matched rows even when the values stay the same, so repeating a decision still gives 1; an
    // unknown identifier gives 0.
    if (requireAssetRow && changes() != 1)
        fail(QStringLiteral("setCulling matched no asset row"));
}

std::expected<void, DatabaseError> Database::setCulling(const QString& id, std::int64_t rating,
                                                        std::optional<LabelColor> label, Pick pick,
                                                        bool requireAssetRow)
{
    return guarded([&] { setCullingBody(id, rating, label, pick, requireAssetRow); });
}

std::expected<void, DatabaseError> Database::setCullingUnlocked(const QString& id, std::int64_t rating,
                                                                std::optional<LabelColor> label, Pick pick,
                                                                bool requireAssetRow)
{
    return catching([&] { setCullingBody(id, rating, label, pick, requireAssetRow); });
}

} // namespace tarvo
