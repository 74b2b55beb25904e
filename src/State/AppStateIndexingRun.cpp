// Indexing runs of the open folder: which photos still need the indexer, the photos around the
// cursor first, and the results folded back into the photo list in timed batches, keeping every
// decision made while a photo was being indexed. Progress is published at most once per batch
// interval, so the toolbar does not redraw for every photo.

#include "State/AppState.h"

#include "Indexer/Indexer.h"

#include <QPointer>

#include <algorithm>

namespace tarvo {

// The cursor photo, the 48 after it and the 12 before it in the visible order, and the
// multi-selection.
QSet<QString> AppState::currentIndexingPriorityIDs() const
{
    return IndexingPlan::indexingPriorityIDs(selectedIDs_, order_.applied().items, selectionIndex_,
                                             IndexingPlan::indexingViewportAhead,
                                             IndexingPlan::indexingViewportBehind);
}

// One indexing run of the open folder, then grouping, the cache limit, the grid back-fill and
// the idle reconcile. It stops, publishing nothing more, once `task` is cancelled or the
// folder's generation changes; without a task only the generation stops it. The future
// finishes when the run has ended.
QFuture<void> AppState::runIndexingPrepared(IndexingPlan::IndexingWork work,
                                            std::optional<QFuture<void>> task)
{
    if (!indexer_ && !services_.indexRun)
        return StateTasks::finished();
    const std::uint64_t generation = folderGeneration_.current();
    auto isOver = [this, task, generation] {
        return (task && task->isCanceled()) || folderGeneration_.current() != generation;
    };
    if (isOver())
        return StateTasks::finished();

    if (work.pending.isEmpty()) {
        setIndexProgress(IndexProgress{work.totalCount, work.totalCount});
        loadGroups();
        scheduleGrid512Backfill(assets_, generation);
        scheduleIdleDerivativeReconcile(generation);
        return StateTasks::finished();
    }
    // The catalogue already holds every photo's analysis: grouping need not wait for the run.
    if (work.allReady)
        loadGroups();
    setIndexProgress(IndexProgress{0, static_cast<int>(work.pending.size())});

    // Photos that only lack a derivative file are indexed again, but their records do not change
    // what the list shows; the idle reconcile after the run corrects their flags.
    QSet<QString> derivativeOnly;
    for (const Asset& asset : work.pending)
        if (asset.status == AssetStatus::ready && asset.phash)
            derivativeOnly.insert(asset.id);

    const QPointer<AppState> weak(this);
    auto onAsset = [weak, generation, derivativeOnly](const Asset& asset) {
        if (!weak || weak->folderGeneration() != generation || derivativeOnly.contains(asset.id))
            return;
        weak->applyIndexed(asset);
    };
    auto onProgress = [weak, generation](const IndexProgress& progress) {
        if (!weak || weak->folderGeneration() != generation)
            return;
        weak->session_->latestProgress = progress;
        weak->schedulePublishProgress();
    };
    QFuture<void> run = services_.indexRun ? services_.indexRun(std::move(work.pending), onAsset, onProgress)
                                           : indexer_->index(std::move(work.pending), onAsset, onProgress);
    if (task)
        StateTasks::whenCancelled(this, *task, [run]() mutable { run.cancel(); });

    StateTasks::Completion<void> done;
    StateTasks::whenFinished(this, run, [this, isOver, generation, done](const QFuture<void>&) {
        if (isOver()) {
            done.finish();
            return;
        }
        flushIndexed();
        session_->progressPublishTimer.cancel();
        setIndexProgress(std::nullopt);
        loadGroups();
        enforceCacheLimit();
        scheduleGrid512Backfill(assets_, generation);
        scheduleIdleDerivativeReconcile(generation);
        done.finish();
    });
    return done.future();
}

void AppState::applyIndexed(const Asset& asset)
{
    session_->indexedBuffer.push_back(asset);
    // Results arriving within one interval are folded together.
    if (!session_->indexFlushTimer.isScheduled())
        session_->indexFlushTimer.schedule(this, IndexingPlan::indexFlushInterval(assets_.size()),
                                           [this] { flushIndexed(); });
}

void AppState::schedulePublishProgress()
{
    if (session_->progressPublishTimer.isScheduled())
        return;
    session_->progressPublishTimer.schedule(this, IndexingPlan::indexFlushInterval(assets_.size()), [this] {
        if (session_->latestProgress)
            setIndexProgress(session_->latestProgress);
    });
}

void AppState::flushIndexed()
{
    session_->indexFlushTimer.cancel();
    if (session_->indexedBuffer.isEmpty())
        return;
    QList<Asset> batch;
    batch.reserve(session_->indexedBuffer.size());
    batch.swap(session_->indexedBuffer); // the buffer keeps its capacity for the next batch

    const QHash<QString, int> idToIndex = assetIndexByID();
    // Positions do not change, so the index stays valid; the decisions are the ones on screen, so
    // the progress counts do too.
    QList<Asset> next = std::exchange(assets_, QList<Asset>());
    for (const Asset& result : batch) {
        const auto found = idToIndex.constFind(result.id);
        if (found == idToIndex.cend())
            continue;
        Asset& current = next[found.value()];
        // The file changed after the indexer read it: this result describes an older file.
        if (current.id != result.id || current.size != result.size || current.mtimeMs != result.mtimeMs)
            continue;
        // The decisions on screen stay; everything else is the indexer's.
        const auto rating = current.rating;
        const auto label = current.label;
        const auto pick = current.pick;
        current = result;
        current.rating = rating;
        current.label = label;
        current.pick = pick;
    }
    setAssets(std::move(next));

    if (orderIsInvariantToIndexing(order_.applied().inputs))
        patchOrderValues(assets_, idToIndex, batch);
    else if (currentInputs() == order_.applied().inputs)
        applyRequestedOrder(false);
    // Newer inputs are waiting, or a computation started from the photos before this batch is
    // still running: either would show stale values, so the order is computed again.
    rescheduleIfRequestedOrderDiffers();
    if (session_->latestProgress)
        setIndexProgress(session_->latestProgress);
}

// Puts the changed photos into the visible order in their places (an order that indexing
// cannot change); every position in `idToAssetIndex` lies within `assets`.
void AppState::patchOrderValues(const QList<Asset>& assets, const QHash<QString, int>& idToAssetIndex,
                                const QList<Asset>& changed)
{
    if (order_.applied().items.isEmpty())
        return;
    QList<Asset> items = takeUniqueOrderBuffer();
    QHash<QString, int> orderIndex;
    orderIndex.reserve(items.size());
    for (int position = 0; position < items.size(); ++position)
        orderIndex.insert(items.at(position).id, position);
    for (const Asset& photo : changed) {
        const auto slot = orderIndex.constFind(photo.id);
        const auto source = idToAssetIndex.constFind(photo.id);
        if (slot == orderIndex.cend() || source == idToAssetIndex.cend())
            continue;
        items[slot.value()] = assets.at(source.value());
    }
    // Tiles and stacks are rebuilt from the patched order; every position is unchanged.
    order_.memo().forgetAll();
    setApplied(AppliedOrder{order_.applied().inputs, std::move(items)});
}

} // namespace tarvo
