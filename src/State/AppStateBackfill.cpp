// Two passes after every indexing run. The grid-size back-fill makes the 512-pixel derivative
// for photos that have a preview but no grid image and has the grid reload each one written.
// The idle reconcile compares the derivative flags the photos carry with the files in the cache,
// corrects both the photos and the catalogue, and indexes what turns out to need it. Both are
// bound to the folder generation they were scheduled in and never keep the state alive.

#include "Concurrency/MainThread.h"
#include "Imaging/ThumbnailCache.h"
#include "Indexer/Indexer.h"
#include "State/AppState.h"
#include "State/StateTask.h"

#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace tarvo {
namespace {

// The back-fill's coordinating thread waits on its own children; it must not take a place in
// the pool that the rest of the application's short work shares.
QThreadPool& backfillCoordinatorPool()
{
    static QThreadPool* const pool = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(1);
        created->setThreadPriority(QThread::LowPriority);
        return created;
    }();
    return *pool;
}

// What the back-fill's callbacks hold: the state weakly and the generation it was made for.
struct GridBackfillTarget {
    QPointer<AppState> app;
    std::uint64_t generation = 0;
};

// Only what the back-fill reads; every other field keeps its empty value.
Asset lightCopy(const Asset& asset)
{
    Asset copy;
    copy.id = asset.id;
    copy.url = asset.url;
    copy.filename = asset.filename;
    copy.ext = asset.ext;
    copy.size = asset.size;
    copy.mtimeMs = asset.mtimeMs;
    copy.status = asset.status;
    return copy;
}

bool flagsDiffer(const DerivativePresenceRow& a, const DerivativePresenceRow& b)
{
    return a.hasPreview != b.hasPreview || a.hasThumb != b.hasThumb || a.hasGrid != b.hasGrid;
}

} // namespace

// Each stops its pass (the reconcile also the indexing run it started); opening and closing
// a folder call both.
void AppState::cancelGridBackfill()
{
    session_->gridBackfillStop.request_stop();
    session_->gridBackfillTask = QFuture<void>();
}

// Makes the missing grid-size derivatives of `assets` in the background; each written one
// drops the photo's thumbnail and bumps its epoch while `generation` is still the folder's.
void AppState::scheduleGrid512Backfill(const QList<Asset>& assets, std::uint64_t generation)
{
    cancelGridBackfill();
    QList<Asset> copies;
    copies.reserve(assets.size());
    for (const Asset& asset : assets)
        copies.append(lightCopy(asset));
    session_->gridBackfillStop = std::stop_source();
    const GridBackfillTarget target{this, generation};
    session_->gridBackfillTask = QtConcurrent::run(
        &backfillCoordinatorPool(),
        [copies = std::move(copies), stop = session_->gridBackfillStop.get_token(), target] {
            Indexer::backfillMissingGrid512(
                copies, [stop] { return !stop.stop_requested(); },
                [target](const QString& id) {
                    // The state is looked at only on the GUI thread, where it
                    // may go away; never from this worker.
                    MainThread::post([target, id] {
                        if (!target.app || target.app->folderGeneration() != target.generation)
                            return;
                        ThumbnailCache::shared().invalidate(id);
                        target.app->noteGridDerivativeWritten(id);
                    });
                });
        });
}

// The grid reloads a photo's tile when its counter changes.
void AppState::noteGridDerivativeWritten(const QString& assetID)
{
    QHash<QString, std::uint64_t> epochs = gridDerivativeEpoch_;
    ++epochs[assetID]; // unsigned: wraps at 2^64
    setGridDerivativeEpoch(std::move(epochs));
}

void AppState::cancelIdleDerivativeReconcile()
{
    session_->idleDerivativeReconcileStop.request_stop();
    session_->idleDerivativeReconcileTask = QFuture<void>();
    session_->idleReconcileIndexTask.cancel();
    session_->idleReconcileIndexTask = QFuture<void>();
}

// Compares the derivative flags with the cache, corrects the photos whose file is unchanged
// and indexes what turned out to need it.
void AppState::scheduleIdleDerivativeReconcile(std::uint64_t generation)
{
    cancelIdleDerivativeReconcile();
    QList<DerivativePresenceRow> rows;
    rows.reserve(assets_.size());
    for (const Asset& asset : assets_)
        rows.append(DerivativePresenceRow{asset.id, asset.size, asset.mtimeMs, asset.hasPreview,
                                          asset.hasThumb, asset.hasGrid, asset.status,
                                          asset.phash.has_value()});
    session_->idleDerivativeReconcileStop = std::stop_source();
    const std::stop_token stop = session_->idleDerivativeReconcileStop.get_token();
    QFuture<DerivativePresence::Result> checked = reconcileDerivativePresence(rows, database_, stop);
    StateTasks::Completion<void> done;
    session_->idleDerivativeReconcileTask = done.future();
    StateTasks::whenFinished(this, checked,
                             [this, rows = std::move(rows), generation, stop,
                              done](const QFuture<DerivativePresence::Result>& result) {
                                 if (!stop.stop_requested())
                                     applyIdleDerivativeReconcile(rows, result.result(), generation);
                                 done.finish();
                             });
}

// Idle reconcile: publishes the corrected flags while `generation` is still the folder's.
void AppState::applyIdleDerivativeReconcile(const QList<DerivativePresenceRow>& snapshot,
                                            const DerivativePresence::Result& result,
                                            std::uint64_t generation)
{
    bool changed = false;
    if (!result.updated.isEmpty()) {
        QHash<QString, qsizetype> snapshotPosition;
        snapshotPosition.reserve(snapshot.size());
        for (qsizetype position = snapshot.size() - 1; position >= 0; --position)
            snapshotPosition.insert(snapshot.at(position).id, position);
        for (const DerivativePresenceRow& row : result.updated) {
            const auto found = snapshotPosition.constFind(row.id);
            if (found != snapshotPosition.cend() && flagsDiffer(row, snapshot.at(found.value()))) {
                changed = true;
                break;
            }
        }
    }
    if (!changed && result.needsIndexIDs.isEmpty())
        return;
    if (folderGeneration_.current() != generation || !folder_)
        return;

    QHash<QString, const DerivativePresenceRow*> rowByID;
    rowByID.reserve(result.updated.size());
    for (const DerivativePresenceRow& row : result.updated)
        rowByID.insert(row.id, &row);
    // Moved out without a change signal and published once; a photo rewritten on disk since
    // the snapshot keeps its flags.
    QList<Asset> list = std::exchange(assets_, QList<Asset>());
    for (Asset& asset : list) {
        const auto found = rowByID.constFind(asset.id);
        if (found == rowByID.cend())
            continue;
        const DerivativePresenceRow& row = *found.value();
        if (row.size != asset.size || row.mtimeMs != asset.mtimeMs)
            continue;
        asset.hasPreview = row.hasPreview;
        asset.hasThumb = row.hasThumb;
        asset.hasGrid = row.hasGrid;
    }
    setAssets(std::move(list));
    invalidateAssetIndex();

    if (!result.needsIndexIDs.isEmpty())
        startIdleReconcileIndexing();
}

void AppState::startIdleReconcileIndexing()
{
    // Indexing the whole folder again picks up exactly the photos that now need it. The run
    // has a handle of its own, so opening or closing a folder stops it like the open's own run.
    auto task = std::make_shared<StateTask>(this, openWorkStop.get_token());
    session_->idleReconcileIndexTask = task->handle();
    IndexingPlan::IndexingWork work = IndexingPlan::materializeIndexingWork(
        assets_, static_cast<int>(assets_.size()), currentIndexingPriorityIDs());
    StateTasks::whenFinished(this, runIndexingPrepared(std::move(work), task->handle()),
                             [task](const QFuture<void>&) { task->finish(); });
}

} // namespace tarvo
