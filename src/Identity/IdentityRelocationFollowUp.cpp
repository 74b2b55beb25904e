/*
 * Carries catalogue rows that are keyed by path over to the new path. For sidecar provenance, the
 * stored row is compared with the modification times now on disk, and each move ends as a rewrite,
 * an untrusted entry or nothing; for a folder, two recent-folder rows become one. Both functions
 * reach the rows through IdentityRelinkRows, and take turns a failed result into an exception that
 * the catch at the end of each function returns as an error. Neither commits or rolls back, so
 * rows written before a failure are left to the caller's transaction.
 */
#include "Identity/IdentityRelocationFollowUp.h"

#include "Scan/SidecarFile.h"
#include "Store/IdentityRelinkRows.h"

#include <QSet>

#include <cmath>

namespace tarvo {

namespace {

// Catalogue failures travel as thrown values inside this file and leave it as expected values.
template <class T> T take(std::expected<T, DatabaseError> value)
{
    // Call this only inside a try block that catches DatabaseError, as the error leaves here as an
    // exception.
    if (!value)
        throw value.error();
    return std::move(*value);
}

void take(std::expected<void, DatabaseError> value)
{
    if (!value)
        throw value.error();
}

// A write that must change exactly the one entry it names.
void requireOne(Database& database, std::expected<bool, DatabaseError> changed, const char* context)
{
    // There are two ways to fail: take throws the database's own error, and a write that reports
    // no change throws one carrying the context text.
    if (!take(std::move(changed)))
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
rewriteRelocationProvenance(Database::WriteTransaction& transaction,
                            const QList<IdentityRelinkMove>& relocations)
{
    Database& database = transaction.database();
    IdentityProvenanceRelocationResult result;
    if (relocations.isEmpty())
        return result;
    try {
        IdentityRelinkRows rows(database);
        for (const IdentityRelinkMove& relocation : relocations) {
            const QString from = SidecarFile::sidecarURL(relocation.fromPath);
            const QString to = SidecarFile::sidecarURL(relocation.toPath);
            if (from == to)
                continue;
            // Without a row at the old sidecar path there is nothing to carry over, and the move
            // appears in neither list.
            const auto recorded = take(rows.provenanceAt(from));
            if (!recorded)
                continue; // the photo never had a sidecar written
            const auto present = take(rows.provenanceAt(to));
            // An empty time is read as no sidecar being there.
            const std::optional<double> toTime = SidecarFile::mtimeMsOrNil(to);
            const std::optional<double> fromTime = SidecarFile::mtimeMsOrNil(from);
            // NaN compares false, so a time that is not a number counts as another revision.
            const bool revisionDiffers =
                !recorded->mtimeMs || !toTime || !(std::abs(*recorded->mtimeMs - *toTime) < 1.0);

            // The first test that holds gives the reason, so their order counts. A missing new
            // sidecar also makes revisionDiffers true and must be tested before it. With a
            // recorded time of 1000.0, a sidecar at 1000.4 is the same revision and one at 1001.0
            // is another.
            const char* reason = nullptr;
            if (recorded->owner != relocation.assetID)
                reason = sourceOwnerMismatch;
            else if (!toTime)
                reason = destinationSidecarMissing;
            else if (revisionDiffers)
                reason = destinationRevisionMismatch;
            else if (fromTime)
                reason = sourceSidecarPresent;
            else if (present)
                reason = destinationProvenanceCollision;

            if (!reason) {
                // At this point no row exists at the new path, since one would have set a reason.
                requireOne(database, rows.moveProvenance(from, to, relocation.assetID),
                           "rewrite relocated XMP provenance");
                result.rewrites.append({relocation.assetID, from, to});
                continue;
            }
            // An entry at the new path that claims the photo cannot be trusted to describe it.
            if (present && present->owner == relocation.assetID)
                requireOne(database, rows.distrustProvenance(to, relocation.assetID),
                           "mark relocated XMP destination provenance untrusted");
            // The row at the old path is left as it was.
            result.untrusted.append({relocation.assetID, from, to, QString::fromUtf8(reason)});
        }
        return result;
    } catch (const DatabaseError& error) {
        return std::unexpected(error);
    }
}

std::expected<bool, IdentityWriteError> migrateRecentFolder(Database::WriteTransaction& transaction,
                                                            const WholeFolderRelinkPackage& package)
{
    Database& database = transaction.database();
    if (package.sourceRoot == package.destinationRoot)
        return false;
    try {
        IdentityRelinkRows rows(database);
        // Both entries are read before either is changed, because the merged row needs the values
        // of both.
        const auto source = take(rows.recentFolder(package.sourceRoot));
        if (!source)
            return false;
        const auto destination = take(rows.recentFolder(package.destinationRoot));

        QSet<QString> moved;
        for (const IdentityRelinkMove& move : package.moves)
            moved.insert(move.assetID);
        // The veto comes before the first write, so a refused merge leaves both entries untouched.
        if (destination && destination->lastAssetID && !moved.contains(*destination->lastAssetID))
            return std::unexpected(IdentityWriteError{
                IdentityReconcileDatabaseError::precommitVeto(WholeFolderRelinkVeto::destinationCollision)});

        // A source resume point outside the move is dropped quietly, whereas one in the
        // destination has already vetoed the relink.
        const std::optional<QString> sourceCursor =
            source->lastAssetID && moved.contains(*source->lastAssetID) ? source->lastAssetID : std::nullopt;
        const std::optional<QString> destinationCursor =
            destination ? destination->lastAssetID : std::nullopt;
        std::optional<QString> kept;
        // With two usable resume points the later opening wins and a tie goes to the source: a
        // source opened at 100 and a destination opened at 200 keep the destination's.
        if (sourceCursor && destinationCursor)
            kept = destination->opened > source->opened ? destinationCursor : sourceCursor;
        else
            kept = sourceCursor ? sourceCursor : destinationCursor;

        // The count is the number of moves alone; the counts of the two old entries are not added.
        // Without a destination entry, 0.0 lets the source's opening time stand.
        take(rows.putRecentFolder(
            package.destinationRoot,
            {std::max(source->opened, destination ? destination->opened : 0.0), package.moves.size(), kept}));
        take(rows.removeRecentFolder(package.sourceRoot));
        return true;
    } catch (const DatabaseError& error) {
        return std::unexpected(IdentityWriteError{error});
    }
}

} // namespace IdentityRelocationFollowUp

} // namespace tarvo
