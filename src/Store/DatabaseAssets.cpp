// Asset rows: merging scans by path, reading a folder's photos, storing indexing results,
// derivative flags, burst groups and decisions.
#include "Store/CatalogueOrder.h"
#include "Store/Database.h"

#include "Platform/CanonicalPath.h"

#include <QAnyStringView>
#include <QFileInfo>
#include <QUtf8StringView>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace tarvo {

namespace {

constexpr char assetColumns[] =
    "SELECT id, path, filename, ext, size, mtimeMs, make, model, lens, iso, fNumber, exposureTime, "
    "focalLength, "
    "captureTime, pixelWidth, pixelHeight, orientation, status, error, rating, label, pick, focus_score, "
    "region_score, blurry, phash, grp, has_preview, has_thumb, has_grid FROM assets ";
// The same columns for the rows at the paths of a JSON array bound as ?1, each followed by the
// index of its path in the array (column 30) and whether the row is active (column 31). The array
// drives the join, so every path is one look-up in the path index, and one statement with one
// parameter serves a list of any length.
constexpr char assetColumnsAtListedPaths[] =
    "SELECT a.id, a.path, a.filename, a.ext, a.size, a.mtimeMs, a.make, a.model, a.lens, a.iso, a.fNumber, "
    "a.exposureTime, a.focalLength, a.captureTime, a.pixelWidth, a.pixelHeight, a.orientation, a.status, "
    "a.error, a.rating, a.label, a.pick, a.focus_score, a.region_score, a.blurry, a.phash, a.grp, "
    "a.has_preview, a.has_thumb, a.has_grid, v.key, a.location_state = 'active' "
    "FROM json_each(?1) AS v CROSS JOIN assets AS a ON a.path = v.value;";
constexpr int listedSlotColumn = 30;
constexpr int listedActiveColumn = 31;

// The connection's own mutex, held across a read of many rows, so that the column calls of each
// row re-enter it instead of taking it afresh each time (the catalogue's lock already keeps other
// threads out).
class HeldConnection {
public:
    explicit HeldConnection(sqlite3_stmt* statement) : mutex_(sqlite3_db_mutex(sqlite3_db_handle(statement)))
    {
        sqlite3_mutex_enter(mutex_);
    }
    ~HeldConnection() { sqlite3_mutex_leave(mutex_); }
    HeldConnection(const HeldConnection&) = delete;
    HeldConnection& operator=(const HeldConnection&) = delete;

private:
    sqlite3_mutex* mutex_;
};

// `text` as a JSON string, appended to `out`.
void appendJsonString(std::string& out, QStringView text)
{
    const std::size_t at = out.size();
    out.resize(at + 2 + static_cast<std::size_t>(text.size()));
    char* put = out.data() + at;
    *put++ = '"';
    bool plain = true;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        plain = plain && u >= 0x20 && u < 0x80 && u != u'"' && u != u'\\';
        *put++ = static_cast<char>(u);
    }
    *put = '"';
    if (plain) // the usual path: printable ASCII needs no escape
        return;
    out.resize(at);
    out.push_back('"');
    for (const char c : text.toUtf8()) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (u < 0x20) {
            static constexpr char hex[] = "0123456789abcdef";
            out.append("\\u00");
            out.push_back(hex[u >> 4]);
            out.push_back(hex[u & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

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

QByteArray placeholders(qsizetype count)
{
    QByteArray out;
    out.reserve(count * 2);
    for (qsizetype i = 0; i < count; ++i) {
        if (i)
            out += ',';
        out += '?';
    }
    return out;
}

// Runs `perSlice(first, count)` over consecutive slices of at most 900 items.
template <class F> void forEachSlice(qsizetype total, F&& perSlice)
{
    for (qsizetype first = 0; first < total; first += Database::maxParametersPerStatement)
        perSlice(first, std::min(Database::maxParametersPerStatement, total - first));
}

std::optional<std::int64_t> flag(const std::optional<bool>& value)
{
    if (!value)
        return std::nullopt;
    return *value ? 1 : 0;
}

QString folderOfPath(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

// The canonical folder path without trailing separators ("" for the root), so that the range
// (base + "/", base + "0") holds exactly the paths below it.
QString folderRangeBase(const QString& folder)
{
    QString base = canonicalPath(folder);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

} // namespace

namespace {

// A row's values are taken once each (sqlite3_column_value) and read through the value
// interface: every sqlite3_column_* call takes the connection's mutex again, and the catalogue's
// own lock already serialises every use of the connection.
struct RowValues {
    explicit RowValues(sqlite3_stmt* statement)
    {
        for (int i = 0; i < count; ++i)
            values[i] = sqlite3_column_value(statement, i);
    }
    static constexpr int count = 30;
    sqlite3_value* values[count];

    bool isNull(int column) const { return sqlite3_value_type(values[column]) == SQLITE_NULL; }
    std::optional<std::int64_t> integer(int column) const
    {
        if (isNull(column))
            return std::nullopt;
        return sqlite3_value_int64(values[column]);
    }
    std::optional<double> real(int column) const
    {
        if (isNull(column))
            return std::nullopt;
        return sqlite3_value_double(values[column]);
    }
    std::optional<bool> flag(int column) const
    {
        const auto value = integer(column);
        if (!value)
            return std::nullopt;
        return *value != 0;
    }
    std::optional<QUtf8StringView> utf8(int column) const
    {
        if (isNull(column))
            return std::nullopt;
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[column]));
        if (!text)
            return std::nullopt;
        return QUtf8StringView(text, sqlite3_value_bytes(values[column]));
    }
    // A text column as a string, sharing `candidate` when the column holds exactly its text: a row
    // read back for a photo mostly repeats what is already in memory, so nothing is decoded or
    // allocated for it.
    std::optional<QString> text(int column, const std::optional<QString>& candidate) const
    {
        const std::optional<QUtf8StringView> raw = utf8(column);
        if (!raw)
            return std::nullopt;
        if (candidate && QAnyStringView::equal(*raw, *candidate))
            return candidate;
        return QString::fromUtf8(raw->data(), raw->size());
    }
    // The stored raw value of an enumeration, matched against its known values without making a
    // string of it.
    template <class E, std::size_t N> std::optional<E> raw(int column, const std::array<E, N>& known) const
    {
        const std::optional<QUtf8StringView> stored = utf8(column);
        if (!stored)
            return std::nullopt;
        for (const E value : known)
            if (QAnyStringView::equal(*stored, rawValue(value)))
                return value;
        return std::nullopt;
    }
};

// A row as a photo, sharing the strings of `like` that the row repeats instead of decoding them
// again.
Asset readAssetLike(sqlite3_stmt* statement, const Asset& like)
{
    const RowValues row(statement);
    Asset asset;
    asset.id = row.text(0, like.id).value_or(QString());
    asset.url = row.text(1, like.url).value_or(QString());
    asset.filename = row.text(2, like.filename).value_or(QString());
    asset.ext = row.text(3, like.ext).value_or(QString());
    asset.size = row.integer(4).value_or(0);
    asset.mtimeMs = row.real(5).value_or(0);
    asset.make = row.text(6, like.make);
    asset.model = row.text(7, like.model);
    asset.lens = row.text(8, like.lens);
    asset.iso = row.integer(9);
    asset.fNumber = row.real(10);
    asset.exposureTime = row.text(11, like.exposureTime);
    asset.focalLength = row.text(12, like.focalLength);
    asset.captureTime = row.real(13);
    asset.pixelWidth = row.integer(14);
    asset.pixelHeight = row.integer(15);
    asset.orientation = row.integer(16);
    asset.status = row.raw(17, allAssetStatuses).value_or(AssetStatus::pending);
    asset.error = row.text(18, like.error);
    asset.rating = row.integer(19).value_or(0);
    asset.label = row.raw(20, allLabelColors);
    asset.pick = pickFromRaw(row.integer(21).value_or(0)).value_or(Pick::none);
    asset.focusScore = row.real(22);
    asset.regionScore = row.real(23);
    asset.blurry = row.integer(24).value_or(0) != 0;
    asset.phash = row.text(25, like.phash);
    asset.group = row.text(26, like.group);
    asset.hasPreview = row.flag(27);
    asset.hasThumb = row.flag(28);
    asset.hasGrid = row.flag(29);
    asset.isProvisional = false;
    return asset;
}

// The JSON array of the paths of photos[slots[i]] that assetColumnsAtListedPaths binds as ?1.
std::string pathList(const QList<Asset>& photos, const std::vector<qsizetype>& slots)
{
    std::string json;
    json.reserve(slots.size() * static_cast<std::size_t>(photos.at(slots.front()).url.size() + 4) + 2);
    json.push_back('[');
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (i)
            json.push_back(',');
        appendJsonString(json, photos.at(slots[i]).url);
    }
    json.push_back(']');
    return json;
}

// Steps a statement of assetColumnsAtListedPaths over `count` listed paths, handing each row to
// `take` as (index in the list, whether the row is active, the statement); the last step's code.
template <class F> int forEachListedRow(sqlite3_stmt* statement, std::size_t count, F&& take)
{
    const HeldConnection held(statement);
    int result = SQLITE_ROW;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
        const qsizetype index = sqlite3_column_int64(statement, listedSlotColumn);
        if (index >= 0 && index < static_cast<qsizetype>(count))
            take(index, sqlite3_column_int(statement, listedActiveColumn) != 0, statement);
    }
    return result;
}

} // namespace

Asset Database::readAsset(sqlite3_stmt* statement)
{
    return readAssetLike(statement, Asset{});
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
    forEachSlice(paths.size(), [&](qsizetype first, qsizetype count) {
        Statement statement = prepareOrThrow("SELECT path, size, mtimeMs FROM assets WHERE path IN (" +
                                             placeholders(count) + ");");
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
        if (result != SQLITE_DONE)
            fail(QStringLiteral("load asset cache keys by path"));
    });
    return keys;
}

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
    // One read of the stored rows answers both questions of a merge: which photos must be written
    // (a new path, or a size or modification time that changed) and, for every other photo, what
    // the catalogue holds, which is the answer. A row that is inactive still counts as stored.
    enum class Stored : char { none, inactive, active };
    // The rows at the paths of scanned[slots[i]], each handed to `take` as (i, whether the row is
    // active, the statement positioned on it). The paths go to SQLite as one JSON array, so
    // nothing is bound or allocated per photo.
    const auto forEachRowAtPaths = [this](const QList<Asset>& photos, const std::vector<qsizetype>& slots,
                                          auto&& take) {
        if (slots.empty())
            return;
        const std::string json = pathList(photos, slots);
        Statement statement = prepareOrThrow(assetColumnsAtListedPaths);
        sqlite3_bind_text(statement, 1, json.data(), static_cast<int>(json.size()), SQLITE_STATIC);
        if (forEachListedRow(statement, slots.size(), take) != SQLITE_DONE)
            fail(QStringLiteral("load assets by path"));
    };
    const qsizetype count = scanned.size();
    std::vector<qsizetype> all(static_cast<std::size_t>(count));
    for (qsizetype i = 0; i < count; ++i)
        all[static_cast<std::size_t>(i)] = i;
    std::vector<Stored> stored(static_cast<std::size_t>(count), Stored::none);
    QList<Asset> result = scanned;
    std::vector<qsizetype> written;
    forEachRowAtPaths(scanned, all, [&](qsizetype slot, bool active, sqlite3_stmt* statement) {
        const Asset& asset = scanned.at(slot);
        stored[static_cast<std::size_t>(slot)] = active ? Stored::active : Stored::inactive;
        const bool unchanged = columnInt(statement, 4).value_or(0) == asset.size &&
                               columnDouble(statement, 5).value_or(0) == asset.mtimeMs;
        if (!unchanged)
            written.push_back(slot);
        else if (active)
            result[slot] = readAssetLike(statement, asset);
    });

    QStringList newIDs;
    for (qsizetype i = 0; i < count; ++i) {
        if (stored[static_cast<std::size_t>(i)] == Stored::none) {
            written.push_back(i);
            newIDs.append(scanned.at(i).id);
        }
    }
    std::sort(written.begin(), written.end()); // written in the scan's order

    // A new path whose identifier another row already holds (an inactive row, or one moved by
    // identity) would fail the whole merge; with quarantine the other row stays as it is and
    // the file comes back under a quarantine identifier.
    QSet<QString> conflictingPaths;
    if (onConflict == IdentifierConflict::quarantine && !newIDs.isEmpty()) {
        const QHash<QString, QString> owners = pathsOwningIdentifiers(newIDs);
        if (!owners.isEmpty()) {
            std::erase_if(written, [&](qsizetype slot) {
                const Asset& asset = scanned.at(slot);
                if (stored[static_cast<std::size_t>(slot)] != Stored::none || !owners.contains(asset.id))
                    return false;
                conflictingPaths.insert(asset.url);
                result[slot] = IdentityCatalogID::quarantinedAsset(asset);
                return true;
            });
        }
    }

    if (written.empty()) {
        lastUpsertWriteCount_ = 0;
        return result;
    }
    inTransaction([&] {
        Statement insert = prepareOrThrow(upsertStatement);
        for (const qsizetype slot : written) {
            const Asset& asset = scanned.at(slot);
            insert.rearm();
            bindText(insert, 1, asset.id);
            bindText(insert, 2, asset.url);
            bindText(insert, 3, folderOfPath(asset.url));
            bindText(insert, 4, asset.filename);
            bindText(insert, 5, asset.ext);
            bindInt(insert, 6, asset.size);
            bindDouble(insert, 7, asset.mtimeMs);
            stepDone(insert, "upsert step");
        }
        // New or changed files start a new identity back-fill pass.
        execOrThrow("UPDATE identity_backfill_state\n"
                    "SET cursor_asset_id = NULL, pass = pass + 1, exhausted = 0,\n"
                    "    updated_at = strftime('%s','now')\n"
                    "WHERE singleton = 1;");
    });
    lastUpsertWriteCount_ = static_cast<std::int64_t>(written.size());
    cumulativeUpsertWriteCount_ += static_cast<std::int64_t>(written.size());

    // What was written is read back; a path still without an active row keeps the scanned photo.
    forEachRowAtPaths(scanned, written, [&](qsizetype index, bool active, sqlite3_stmt* statement) {
        const qsizetype slot = written[static_cast<std::size_t>(index)];
        if (active)
            result[slot] = readAssetLike(statement, scanned.at(slot));
    });
    return result;
}

QList<Asset> Database::upsertScanSnapshotBody(const CatalogueScan& scan, const QString& folder,
                                              IdentifierConflict onConflict)
{
    QList<Asset> upserted = upsertBody(scan.assets, onConflict);
    if (scan.complete && scan.statFailurePaths.isEmpty())
        return upserted;

    // Rows the scan could not confirm stay in view: all of them after an incomplete walk, only
    // files that exist but could not be examined after a complete one.
    QSet<QString> upsertedIDs;
    for (const Asset& asset : upserted)
        upsertedIDs.insert(asset.id);
    const QSet<QString> failures(scan.statFailurePaths.cbegin(), scan.statFailurePaths.cend());
    for (Asset& row : assetsForFolderBody(folder)) {
        if (upsertedIDs.contains(row.id))
            continue;
        if (!scan.complete || failures.contains(row.url))
            upserted.append(std::move(row));
    }
    return naturalSorted(std::move(upserted));
}

std::expected<QList<Asset>, DatabaseError> Database::upsert(const QList<Asset>& scanned,
                                                            IdentifierConflict onConflict)
{
    return guarded([&] { return upsertBody(scanned, onConflict); });
}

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

std::expected<QList<Asset>, DatabaseError> Database::upsertScanSnapshotUnlocked(const CatalogueScan& scan,
                                                                                const QString& folder,
                                                                                IdentifierConflict onConflict)
{
    return catching([&] { return upsertScanSnapshotBody(scan, folder, onConflict); });
}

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

void Database::resetCumulativeUpsertWriteCount()
{
    std::lock_guard guard(lock_);
    cumulativeUpsertWriteCount_ = 0;
}

// ---------------------------------------------------------------- folder reads

QList<Asset> Database::assetsForFolderBody(const QString& folder)
{
    const QString base = folderRangeBase(folder);
    Statement statement = prepareOrThrow(
        QByteArray(assetColumns) + "WHERE location_state = 'active' AND path IS NOT NULL AND path >= ?1 AND "
                                   "path < ?2;");
    bindText(statement, 1, base + QLatin1Char('/'));
    bindText(statement, 2, base + QLatin1Char('0')); // '0' is the character after '/'
    QList<Asset> rows;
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

std::expected<QList<Asset>, DatabaseError> Database::assetsForFolderLegacyLike(const QString& folder)
{
    return guarded([&] {
        const QString canonical = canonicalPath(folder);
        QString escaped = folderRangeBase(folder);
        escaped.replace(QLatin1String("\\"), QLatin1String("\\\\"))
            .replace(QLatin1String("%"), QLatin1String("\\%"))
            .replace(QLatin1String("_"), QLatin1String("\\_"));
        Statement statement = prepareOrThrow(QByteArray(assetColumns) +
                                             "WHERE location_state = 'active' AND path IS NOT NULL AND "
                                             "(dir = ?1 OR path LIKE ?2 ESCAPE '\\');");
        bindText(statement, 1, canonical);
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
    Statement statement =
        prepareOrThrow("UPDATE assets SET\n"
                       "  make = ?1, model = ?2, lens = ?3, iso = ?4, fNumber = ?5,\n"
                       "  exposureTime = ?6, focalLength = ?7, captureTime = ?8,\n"
                       "  pixelWidth = ?9, pixelHeight = ?10, orientation = ?11,\n"
                       "  status = ?12, error = ?13,\n"
                       "  focus_score = ?14, region_score = ?15, blurry = ?16, phash = ?17, grp = ?18,\n"
                       "  has_preview = ?19, has_thumb = ?20, has_grid = ?21\n"
                       "WHERE id = ?22 AND size = ?23 AND mtimeMs = ?24;");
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
    bindInt(statement, 16, asset.blurry ? 1 : 0);
    bindText(statement, 17, asset.phash);
    bindText(statement, 18, asset.group);
    bindInt(statement, 19, flag(asset.hasPreview));
    bindInt(statement, 20, flag(asset.hasThumb));
    bindInt(statement, 21, flag(asset.hasGrid));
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
    if (batch.isEmpty())
        return {};
    return guarded([&] { inTransaction([&] { setDerivativePresenceStatements(batch); }); });
}

std::expected<void, DatabaseError>
Database::setDerivativePresenceBatchUnlocked(const QList<DerivativePresence>& batch)
{
    if (batch.isEmpty())
        return {};
    return catching([&] { setDerivativePresenceStatements(batch); });
}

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
        if (requireAssetRow)
            fail(QStringLiteral("setCulling matched no asset row"));
        return;
    }
    Statement statement =
        prepareOrThrow("UPDATE assets SET rating = ?1, label = ?2, pick = ?3 WHERE id = ?4;");
    bindInt(statement, 1, Asset::normalizeRating(rating));
    bindText(statement, 2, label ? std::optional<QString>(rawValue(*label)) : std::nullopt);
    bindInt(statement, 3, rawValue(pick));
    bindText(statement, 4, id);
    stepDone(statement, "setCulling step");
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
