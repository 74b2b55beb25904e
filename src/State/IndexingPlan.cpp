// Which photos an indexing run takes and in what order: the photos around the cursor and the
// multi-selection first, the rest in folder order.

#include "State/IndexingPlan.h"

#include <algorithm>

namespace tarvo::IndexingPlan {

// Being ready is not enough: a ready photo without a phash, or with a flag that is explicitly
// false, still has to be indexed.
bool isFullyIndexed(const Asset& asset)
{
    // A derivative flag without a value counts as present.
    return asset.status == AssetStatus::ready && asset.hasPreview.value_or(true) &&
           asset.hasThumb.value_or(true) && asset.phash.has_value();
}

// Both id lists go into one set, so an id in both counts once. The result follows the order of
// `merged`; an id that is not in `merged` adds nothing.
QList<Asset> refreshIndexingCandidates(const QList<Asset>& merged, const QStringList& added,
                                       const QStringList& changedInPlace)
{
    QSet<QString> fresh(added.cbegin(), added.cend());
    fresh.unite(QSet<QString>(changedInPlace.cbegin(), changedInPlace.cend()));
    QList<Asset> candidates;
    for (const Asset& asset : merged)
        if (fresh.contains(asset.id) || !isFullyIndexed(asset))
            candidates.push_back(asset);
    return candidates;
}

// The total is passed through, not counted: 3 candidates from a folder of 500 give totalCount 500.
// allReady looks at the status alone, so a ready photo without a phash leaves it true and is still
// pending. No candidates give an empty, all-ready run.
IndexingWork materializeIndexingWork(const QList<Asset>& candidates, int folderTotalCount,
                                     const QSet<QString>& priorityIDs)
{
    IndexingWork work;
    work.totalCount = folderTotalCount;
    QList<Asset> pending;
    for (const Asset& asset : candidates) {
        if (asset.status != AssetStatus::ready)
            work.allReady = false;
        if (!isFullyIndexed(asset))
            pending.push_back(asset);
    }
    work.pending = prioritizeIndexingPending(std::move(pending), priorityIDs);
    return work;
}

// For callers whose candidates are the whole folder, so their number is the total.
IndexingWork materializeIndexingWork(const QList<Asset>& candidates, const QSet<QString>& priorityIDs)
{
    return materializeIndexingWork(candidates, static_cast<int>(candidates.size()), priorityIDs);
}

// The partition must be stable to keep folder order inside both groups: a, b, c, d with priorities
// d and b becomes b, d, a, c.
QList<Asset> prioritizeIndexingPending(QList<Asset> pending, const QSet<QString>& priorityIDs)
{
    if (pending.isEmpty() || priorityIDs.isEmpty())
        return pending;
    std::stable_partition(pending.begin(), pending.end(),
                          [&](const Asset& asset) { return priorityIDs.contains(asset.id); });
    return pending;
}

// Without a valid cursor only the selection counts. Otherwise a window cut to the list is added:
// with the cursor at 5 in 20 photos, 48 ahead and 12 behind, it runs from 0 up to but not
// including 20.
QSet<QString> indexingPriorityIDs(const QSet<QString>& selectedIDs, const QList<Asset>& order,
                                  std::optional<int> selectionIndex, int viewportAhead, int viewportBehind)
{
    QSet<QString> ids = selectedIDs;
    const qsizetype count = order.size();
    if (!selectionIndex || *selectionIndex < 0 || *selectionIndex >= count)
        return ids;
    const qsizetype cursor = *selectionIndex;
    const qsizetype from = std::max<qsizetype>(cursor - std::max(viewportBehind, 0), 0);
    // The end is exclusive, so the 1 takes in the cursor photo itself; a negative reach counts as
    // 0.
    const qsizetype to = std::min<qsizetype>(cursor + std::max(viewportAhead, 0) + 1, count);
    for (qsizetype position = from; position < to; ++position)
        ids.insert(order.at(position).id);
    return ids;
}

// Each limit belongs to the slower step: 1,999 photos wait 120 ms and 2,000 wait 300 ms.
std::chrono::milliseconds indexFlushInterval(qsizetype count)
{
    // Large folders publish their photo list less often: each publication costs more there.
    if (count < 2'000)
        return std::chrono::milliseconds(120);
    if (count < 8'000)
        return std::chrono::milliseconds(300);
    if (count < 20'000)
        return std::chrono::milliseconds(600);
    return std::chrono::milliseconds(1'200);
}

} // namespace tarvo::IndexingPlan
