#include "Identity/IdentityRelocationFollowUp.h"

#include "Scan/SidecarFile.h"

#include <QSet>

#include <sqlite3.h>

#include <cmath>

namespace tarvo {

namespace {

// Catalogue failures travel as thrown values inside this file and leave it as expected values.
template <class T> T take(std::expected<T, DatabaseError> value)
{
    if (!value)
        throw value.error();
    return std::move(*value);
}

struct Lookup {
    bool found = false;
    std::optional<QString> owner;
    std::optional<double> mtimeMs;
};

// One step of a lookup by sidecar path: no row, or the row's owner (and recorded time).
Lookup lookUp(Database& database, Statement& statement, const QString& sidecar, bool withTime,
              const char* context)
{
    statement.rearm();
    Database::bindText(statement, 1, sidecar);
    const int result = statement.step();
    if (result == SQLITE_DONE)
        return {};
    if (result != SQLITE_ROW)
        throw database.dbError(QString::fromUtf8(context));
    return {true, Database::columnText(statement, 0),
            withTime ? Database::columnDouble(statement, 1) : std::nullopt};
}

void stepChangingOne(Database& database, Statement& statement, const char* context)
{
    if (statement.step() != SQLITE_DONE || database.changes() != 1)
        throw database.dbError(QString::fromUtf8(context));
}

} // namespace

JsonArray IdentityProvenanceRelocationResult::rewritesJson() const
{
    JsonArray array;
    for (const Rewrite& rewrite : rewrites)
        array.emplace_back(JsonObject{{QStringLiteral("asset_id"), rewrite.assetID},
                                      {QStringLiteral("from_sidecar"), rewrite.fromSidecar},
                                      {QStringLiteral("to_sidecar"), rewrite.toSidecar}});
    return array;
}

JsonArray IdentityProvenanceRelocationResult::untrustedJson() const
{
    JsonArray array;
    for (const Untrusted& entry : untrusted)
        array.emplace_back(JsonObject{{QStringLiteral("asset_id"), entry.assetID},
                                      {QStringLiteral("from_sidecar"), entry.fromSidecar},
                                      {QStringLiteral("reason"), entry.reason},
                                      {QStringLiteral("to_sidecar"), entry.toSidecar}});
    return array;
}

namespace IdentityRelocationFollowUp {

std::expected<IdentityProvenanceRelocationResult, DatabaseError>
rewriteRelocationProvenanceInCurrentTransactionLocked(Database& database,
                                                      const QList<IdentityRelinkMove>& relocations)
{
    IdentityProvenanceRelocationResult result;
    if (relocations.isEmpty())
        return result;
    try {
        Statement source =
            take(database.prepare("SELECT asset_id, mtime_ms FROM xmp_provenance WHERE sidecar_path = ?1;"));
        Statement destination =
            take(database.prepare("SELECT asset_id FROM xmp_provenance WHERE sidecar_path = ?1;"));
        Statement move = take(database.prepare("UPDATE xmp_provenance SET sidecar_path = ?1\n"
                                               "WHERE sidecar_path = ?2 AND asset_id = ?3;"));
        Statement distrust = take(database.prepare("UPDATE xmp_provenance SET asset_id = NULL\n"
                                                   "WHERE sidecar_path = ?1 AND asset_id = ?2;"));
        for (const IdentityRelinkMove& relocation : relocations) {
            const QString from = SidecarFile::sidecarURL(relocation.fromPath);
            const QString to = SidecarFile::sidecarURL(relocation.toPath);
            if (from == to)
                continue;
            const Lookup recorded = lookUp(database, source, from, true, "load relocated XMP provenance");
            if (!recorded.found)
                continue; // the photo never had a sidecar written
            const Lookup present =
                lookUp(database, destination, to, false, "load relocated XMP destination provenance");
            const std::optional<double> toTime = SidecarFile::mtimeMsOrNil(to);
            const std::optional<double> fromTime = SidecarFile::mtimeMsOrNil(from);
            // NaN compares false, so a time that is not a number counts as another revision.
            const bool revisionDiffers =
                !recorded.mtimeMs || !toTime || !(std::abs(*recorded.mtimeMs - *toTime) < 1.0);

            const char* reason = nullptr;
            if (recorded.owner != relocation.assetID)
                reason = sourceOwnerMismatch;
            else if (!toTime)
                reason = destinationSidecarMissing;
            else if (revisionDiffers)
                reason = destinationRevisionMismatch;
            else if (fromTime)
                reason = sourceSidecarPresent;
            else if (present.found)
                reason = destinationProvenanceCollision;

            if (!reason) {
                move.rearm();
                Database::bindText(move, 1, to);
                Database::bindText(move, 2, from);
                Database::bindText(move, 3, relocation.assetID);
                stepChangingOne(database, move, "rewrite relocated XMP provenance");
                result.rewrites.append({relocation.assetID, from, to});
                continue;
            }
            // An entry at the new path that claims the photo cannot be trusted to describe it.
            if (present.found && present.owner == relocation.assetID) {
                distrust.rearm();
                Database::bindText(distrust, 1, to);
                Database::bindText(distrust, 2, relocation.assetID);
                stepChangingOne(database, distrust, "mark relocated XMP destination provenance untrusted");
            }
            result.untrusted.append({relocation.assetID, from, to, QString::fromUtf8(reason)});
        }
        return result;
    } catch (const DatabaseError& error) {
        return std::unexpected(error);
    }
}

namespace {

struct RecentRow {
    double opened = 0;
    std::optional<std::int64_t> count;
    std::optional<QString> lastAssetID;
};

std::optional<RecentRow> recentRow(Database& database, const QString& path)
{
    Statement statement = take(database.prepare("SELECT last_opened, asset_count, last_asset_id\n"
                                                "FROM recent_folders WHERE path = ?1;"));
    Database::bindText(statement, 1, path);
    const int result = statement.step();
    if (result == SQLITE_DONE)
        return std::nullopt;
    if (result != SQLITE_ROW)
        throw database.dbError(QStringLiteral("load recent for whole-folder relink"));
    return RecentRow{Database::columnDouble(statement, 0).value_or(0), Database::columnInt(statement, 1),
                     Database::columnText(statement, 2)};
}

} // namespace

std::expected<bool, IdentityWriteError>
migrateRecentFolderInCurrentTransactionLocked(Database& database, const WholeFolderRelinkPackage& package)
{
    if (package.sourceRoot == package.destinationRoot)
        return false;
    try {
        const std::optional<RecentRow> source = recentRow(database, package.sourceRoot);
        if (!source)
            return false;
        const std::optional<RecentRow> destination = recentRow(database, package.destinationRoot);

        QSet<QString> moved;
        for (const IdentityRelinkMove& move : package.moves)
            moved.insert(move.assetID);
        if (destination && destination->lastAssetID && !moved.contains(*destination->lastAssetID))
            return std::unexpected(IdentityWriteError{
                IdentityReconcileDatabaseError::precommitVeto(WholeFolderRelinkVeto::destinationCollision)});

        const std::optional<QString> sourceCursor =
            source->lastAssetID && moved.contains(*source->lastAssetID) ? source->lastAssetID : std::nullopt;
        const std::optional<QString> destinationCursor =
            destination ? destination->lastAssetID : std::nullopt;
        std::optional<QString> kept;
        if (sourceCursor && destinationCursor)
            kept = destination->opened > source->opened ? destinationCursor : sourceCursor;
        else
            kept = sourceCursor ? sourceCursor : destinationCursor;

        Statement write = take(
            database.prepare("INSERT INTO recent_folders (path, last_opened, asset_count, last_asset_id)\n"
                             "VALUES (?1, ?2, ?3, ?4)\n"
                             "ON CONFLICT(path) DO UPDATE SET\n"
                             "  last_opened = excluded.last_opened,\n"
                             "  asset_count = excluded.asset_count,\n"
                             "  last_asset_id = excluded.last_asset_id;"));
        Database::bindText(write, 1, package.destinationRoot);
        Database::bindDouble(write, 2, std::max(source->opened, destination ? destination->opened : 0.0));
        Database::bindInt(write, 3, package.moves.size());
        Database::bindText(write, 4, kept);
        if (write.step() != SQLITE_DONE)
            throw database.dbError(QStringLiteral("merge recent whole-folder destination"));

        Statement remove = take(database.prepare("DELETE FROM recent_folders WHERE path = ?1;"));
        Database::bindText(remove, 1, package.sourceRoot);
        if (remove.step() != SQLITE_DONE)
            throw database.dbError(QStringLiteral("remove old recent whole-folder source"));
        return true;
    } catch (const DatabaseError& error) {
        return std::unexpected(IdentityWriteError{error});
    }
}

} // namespace IdentityRelocationFollowUp

} // namespace tarvo
