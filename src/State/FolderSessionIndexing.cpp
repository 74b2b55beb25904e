// Indexing runs of the open folder: which photos still need the indexer, the photos around the
// cursor first, and the results folded back into the photo list in timed batches. Progress is
// published at most once per batch interval, so the toolbar does not redraw for every photo.

#include "State/FolderSession.h"

#include "Indexer/Indexer.h"
#include "State/PublishedProperties.h"

#include <QPointer>

namespace tarvo {

// Every photo of the folder, those still needing the indexer ahead.
IndexingPlan::IndexingWork FolderSession::wholeFolderWork() const
{
    const QList<Asset>& assets = host_.published().assets();
    return IndexingPlan::materializeIndexingWork(assets, static_cast<int>(assets.size()),
                                                 host_.currentIndexingPriorityIDs());
}

// One indexing run of the open folder, then grouping, the cache limit, the grid back-fill and
// the idle reconcile. It stops, publishing nothing more, once `task` is cancelled or the
// folder's generation changes; without a task only the generation stops it. The future
// finishes when the run has ended.
QFuture<void> FolderSession::runIndexingPrepared(IndexingPlan::IndexingWork work,
                                                 std::optional<QFuture<void>> task)
{
    if (!environment_.indexer && !environment_.services.indexRun)
        return StateTasks::finished();
    const std::uint64_t generation = environment_.folderGeneration.current();
    auto isOver = [this, task, generation] { return (task && task->isCanceled()) || !isCurrent(generation); };
    if (isOver())
        return StateTasks::finished();

    if (work.pending.isEmpty()) {
        host_.setIndexProgress(IndexProgress{work.totalCount, work.totalCount});
        host_.loadGroups();
        scheduleGrid512Backfill(host_.published().assets(), generation);
        scheduleIdleDerivativeReconcile(generation);
        return StateTasks::finished();
    }
    // The catalogue already holds every photo's analysis: grouping need not wait for the run.
    if (work.allReady)
        host_.loadGroups();
    host_.setIndexProgress(IndexProgress{0, static_cast<int>(work.pending.size())});

    // Photos that only lack a derivative file are indexed again, but their records do not change
    // what the list shows; the idle reconcile after the run corrects their flags.
    QSet<QString> derivativeOnly;
    for (const Asset& asset : work.pending)
        if (asset.status == AssetStatus::ready && asset.phash)
            derivativeOnly.insert(asset.id);

    const QPointer<FolderSession> weak(this);
    auto onAsset = [weak, generation, derivativeOnly](const Asset& asset) {
        if (!weak || !weak->isCurrent(generation) || derivativeOnly.contains(asset.id))
            return;
        weak->applyIndexed(asset);
    };
    auto onProgress = [weak, generation](const IndexProgress& progress) {
        if (!weak || !weak->isCurrent(generation))
            return;
        weak->latestProgress_ = progress;
        weak->schedulePublishProgress();
    };
    QFuture<void> run = environment_.services.indexRun
                            ? environment_.services.indexRun(std::move(work.pending), onAsset, onProgress)
                            : environment_.indexer->index(std::move(work.pending), onAsset, onProgress);
    // Delivered to the state: a run outlives neither its task nor a session that is gone.
    if (task)
        StateTasks::whenCancelled(&environment_.owner, *task, [run]() mutable { run.cancel(); });

    StateTasks::Completion<void> done;
    StateTasks::whenFinished(this, run, [this, isOver, generation, done](const QFuture<void>&) {
        if (isOver()) {
            done.finish();
            return;
        }
        flushIndexed();
        progressPublishTimer_.cancel();
        host_.setIndexProgress(std::nullopt);
        host_.loadGroups();
        host_.enforceCacheLimit();
        scheduleGrid512Backfill(host_.published().assets(), generation);
        scheduleIdleDerivativeReconcile(generation);
        done.finish();
    });
    return done.future();
}

void FolderSession::applyIndexed(const Asset& asset)
{
    indexedBuffer_.push_back(asset);
    // Results arriving within one interval are folded together.
    if (!indexFlushTimer_.isScheduled())
        indexFlushTimer_.schedule(this, IndexingPlan::indexFlushInterval(host_.published().assets().size()),
                                  [this] { flushIndexed(); });
}

void FolderSession::schedulePublishProgress()
{
    if (progressPublishTimer_.isScheduled())
        return;
    progressPublishTimer_.schedule(this, IndexingPlan::indexFlushInterval(host_.published().assets().size()),
                                   [this] {
                                       if (latestProgress_)
                                           host_.setIndexProgress(latestProgress_);
                                   });
}

void FolderSession::flushIndexed()
{
    indexFlushTimer_.cancel();
    if (indexedBuffer_.isEmpty())
        return;
    QList<Asset> batch;
    batch.reserve(indexedBuffer_.size());
    batch.swap(indexedBuffer_); // the buffer keeps its capacity for the next batch
    host_.publishIndexed(batch);
    if (latestProgress_)
        host_.setIndexProgress(latestProgress_);
}

} // namespace tarvo
