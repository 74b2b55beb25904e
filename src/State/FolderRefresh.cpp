/*
 * Matches the photos on screen with a scan by identifier and sorts the differences into sets. A
 * second walk over the scan uses those sets to take each photo's record from the scan, from the
 * screen or from a mix of both. A failed identity merge has its own path, which carries no
 * on-screen record over.
 */
#include "State/FolderRefresh.h"

#include <QHash>

#include <algorithm>
#include <bit>
#include <cstdint>

namespace tarvo::FolderRefresh {

namespace {

// A set has no fixed iteration order; sorting makes equal folds give equal lists.
QStringList sorted(const QSet<QString>& ids)
{
    QStringList list(ids.begin(), ids.end());
    std::sort(list.begin(), list.end());
    return list;
}

// The pointers refer into `assets`, so the list must outlive the index unmodified.
QHash<QString, const Asset*> indexFirstWins(const QList<Asset>& assets)
{
    QHash<QString, const Asset*> index;
    index.reserve(assets.size());
    for (const Asset& asset : assets)
        if (!index.contains(asset.id))
            index.insert(asset.id, &asset);
    return index;
}

} // namespace

std::optional<Result> fold(const QList<Asset>& current, const QList<Asset>& scanned,
                           const QSet<QString>& revisedAssetIDs, const QSet<QString>& relocatedAssetIDs)
{
    const QHash<QString, const Asset*> onScreen = indexFirstWins(current);
    QSet<QString> scannedIds;
    scannedIds.reserve(scanned.size());
    QSet<QString> added, removed, changedInPlace, relocated, pathChanged, unconfirmed;

    for (const Asset& asset : scanned) {
        scannedIds.insert(asset.id);
        const auto found = onScreen.constFind(asset.id);
        if (found == onScreen.constEnd()) {
            added.insert(asset.id);
            continue;
        }
        const Asset& shown = **found;
        if (asset.isProvisional && !shown.isProvisional)
            unconfirmed.insert(asset.id);
        const bool movedPath = asset.url != shown.url;
        if (movedPath)
            pathChanged.insert(asset.id);
        // A move keeps the whole record only when the content is bit for bit the one on screen.
        const bool sameContent = asset.size == shown.size && std::bit_cast<std::uint64_t>(asset.mtimeMs) ==
                                                                 std::bit_cast<std::uint64_t>(shown.mtimeMs);
        const bool isRelocation = movedPath && sameContent && relocatedAssetIDs.contains(asset.id);
        if (isRelocation)
            relocated.insert(asset.id);
        // A new path that does not count as a relocation is treated as a rewrite. With size and
        // time unchanged, a move from a.jpg to b.jpg lands in `relocated` if the identity merge
        // named the photo, otherwise here.
        if (asset.size != shown.size || asset.mtimeMs != shown.mtimeMs ||
            revisedAssetIDs.contains(asset.id) || (movedPath && !isRelocation))
            changedInPlace.insert(asset.id);
    }
    for (const Asset& asset : current)
        if (!scannedIds.contains(asset.id))
            removed.insert(asset.id);

    // `pathChanged` needs no test, since each moved photo is also in `relocated` or
    // `changedInPlace`. A photo that only goes from provisional to confirmed yields nothing here.
    if (added.isEmpty() && removed.isEmpty() && changedInPlace.isEmpty() && relocated.isEmpty() &&
        unconfirmed.isEmpty())
        return std::nullopt;

    Result result;
    result.merged.reserve(scanned.size());
    // Removed photos drop out because only the scan is walked. An identifier in both
    // `changedInPlace` and `relocated` takes the first branch, so fresh metadata wins over the
    // kept record.
    for (const Asset& asset : scanned) {
        const auto found = onScreen.constFind(asset.id);
        Asset record;
        if (found == onScreen.constEnd()) {
            record = asset;
        } else if (changedInPlace.contains(asset.id)) {
            // Fresh metadata from the rewritten file, the user's decisions from the screen.
            record = asset;
            record.rating = (*found)->rating;
            record.label = (*found)->label;
            record.pick = (*found)->pick;
        } else if (relocated.contains(asset.id)) {
            record = **found;
            record.url = asset.url;
            record.filename = asset.filename;
            record.ext = asset.ext;
            record.size = asset.size;
            record.mtimeMs = asset.mtimeMs;
        } else {
            record = **found;
        }
        // Records copied from the screen carry the old flag, so it is overwritten in every case.
        record.isProvisional = asset.isProvisional;
        result.merged.push_back(std::move(record));
    }
    result.added = sorted(added);
    result.removed = sorted(removed);
    result.changedInPlace = sorted(changedInPlace);
    result.relocated = sorted(relocated);
    result.pathChanged = sorted(pathChanged);
    result.unconfirmed = sorted(unconfirmed);
    return result;
}

// With A and B on screen and B and C quarantined, C is added, A is removed, and both A and B are
// listed as changed, so here a removed photo also appears in `changedInPlace`.
Result identityFailureFold(const QList<Asset>& current, const QList<Asset>& quarantined)
{
    QSet<QString> currentIds, quarantinedIds;
    for (const Asset& asset : current)
        currentIds.insert(asset.id);
    for (const Asset& asset : quarantined)
        quarantinedIds.insert(asset.id);

    Result result;
    result.merged = quarantined;
    result.added = sorted(quarantinedIds - currentIds);
    result.removed = sorted(currentIds - quarantinedIds);
    result.changedInPlace = sorted(currentIds);
    return result;
}

} // namespace tarvo::FolderRefresh
