/*
 * Corrects the catalogue's derivative flags from the files on disk in two passes. reconcile works
 * on its own copy of the rows: the first pass looks up files and gathers corrections without
 * touching the database, and the second writes them in chunks. needsIndex is the one rule shared
 * with assetsNeedingIndex, which relies on the flags a photo already carries and does not look at
 * the disk.
 */
#include "State/DerivativePresence.h"

#include "Store/Database.h"
#include "Store/DerivativeStore.h"

#include <QFileInfo>

#include <thread>

namespace tarvo::DerivativePresence {
namespace {

// Rows between two yields, so that a reconciliation of a large shoot lets other work run.
constexpr qsizetype rowsPerYield = 512;

bool fileExists(const QString& assetID, DerivativeKind kind)
{
    // An identifier that is not one plain path component names no derivative folder.
    return DerivativeStore::isSafeFolderName(assetID) &&
           QFileInfo::exists(DerivativeStore::url(assetID, kind));
}

void writeChunk(Database& database, const QList<Database::DerivativePresence>& chunk)
{
    // Errors are dropped: the next reconciliation finds the same differences again.
    (void)database.setDerivativePresenceBatch(chunk);
}

} // namespace

bool needsIndex(AssetStatus status, bool previewExists, bool thumbExists, bool analysed)
{
    return !(status == AssetStatus::ready && previewExists && thumbExists && analysed);
}

QList<Asset> assetsNeedingIndex(const QList<Asset>& assets)
{
    QList<Asset> needing;
    // A missing phash counts as not analysed, so a ready photo with both files is still listed
    // without one.
    for (const Asset& asset : assets)
        if (needsIndex(asset.status, asset.hasPreview.value_or(true), asset.hasThumb.value_or(true),
                       asset.phash.has_value()))
            needing.append(asset);
    return needing;
}

Result reconcile(QList<DerivativePresenceRow> rows, const std::shared_ptr<Database>& database,
                 std::stop_token stop)
{
    Result result;
    QList<Database::DerivativePresence> corrections;
    corrections.reserve(std::min<qsizetype>(rows.size(), 1024));

    if (!rows.isEmpty() && !stop.stop_requested()) {
        std::this_thread::yield();
        for (qsizetype index = 0; index < rows.size(); ++index) {
            DerivativePresenceRow& row = rows[index];
            const bool preview = fileExists(row.id, DerivativeKind::preview1600);
            const bool thumb = fileExists(row.id, DerivativeKind::thumb256);
            const bool grid = fileExists(row.id, DerivativeKind::grid512);
            // An empty optional never equals a bool, so a row with hasGrid unknown and no grid
            // file still mismatches and has false recorded.
            const bool matches = row.hasPreview == preview && row.hasThumb == thumb && row.hasGrid == grid;
            if (!matches) {
                row.hasPreview = preview;
                row.hasThumb = thumb;
                row.hasGrid = grid;
                corrections.append({row.id, row.size, row.mtimeMs, preview, thumb, grid});
                // Reached only for a row whose flags changed: a pending photo whose flags already
                // match the disk is not named here.
                if (needsIndex(row.status, preview, thumb, row.analysed))
                    result.needsIndexIDs.insert(row.id);
            }
            if (stop.stop_requested())
                break;
            if ((index + 1) % rowsPerYield == 0)
                std::this_thread::yield();
        }
    }

    if (database && !corrections.isEmpty() && !stop.stop_requested()) {
        // With 2000 corrections the chunks hold 900, 900 and 200, as mid() stops at the end of the
        // list.
        for (qsizetype start = 0; start < corrections.size(); start += chunkSize) {
            if (stop.stop_requested())
                break;
            writeChunk(*database, corrections.mid(start, chunkSize));
            std::this_thread::yield();
        }
    }
    // After a cancelled run the unvisited rows go back with their old flags, which keeps the
    // length and order.
    result.updated = std::move(rows);
    return result;
}

} // namespace tarvo::DerivativePresence
