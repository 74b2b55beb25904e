// Opening a folder as the shoot: everything of the previous folder ends at once, the photos the
// catalogue already knows are shown (provisional until the scan confirms them), then the folder
// is scanned and merged into the catalogue and the outcome published. Every piece of the open's
// background work carries the open's generation and folder, and a newer open or a close
// overtakes it: what it delivers late is dropped without a trace.

#include "State/AppState.h"

#include "Concurrency/MainThread.h"
#include "Platform/PerfProbe.h"
#include "Platform/PerfSignpost.h"
#include "State/LoupePreviewCache.h"
#include "State/ThumbnailCache.h"
#include "Store/Database.h"

#include <QtConcurrent/QtConcurrentRun>

namespace tarvo {

namespace {

// Whether the identity merge may trust the watcher: nothing changed in the folder since `lease`.
std::function<bool()> watcherStability(const std::shared_ptr<AppState::FolderWatcherAccess>& access,
                                       const FolderWatcher::ObservationLease& lease)
{
    return [access, lease] {
        const std::lock_guard guard(access->lock);
        return access->watcher != nullptr && access->watcher->isStable(lease, true);
    };
}

} // namespace

void AppState::detachOpenWork()
{
    openWorkStop.request_stop();
    indexTask.cancel();
    identityBackfillTask.cancel();
    if (folderWatcherAccess) {
        const std::lock_guard guard(folderWatcherAccess->lock);
        folderWatcherAccess->watcher = nullptr;
    }
}

void AppState::open(const QString& url)
{
    PerfSignpost::Scope signpost("warm-open.open");
    std::optional<IdentityRelinkOffer> confirmedOffer = std::exchange(confirmedRelinkOffer, std::nullopt);

    // The reset: the previous folder's work ends and its state empties, in this order.
    flushResumeWrite();
    folderWatcher_->stop();
    indexTask.cancel();
    indexTask = QFuture<void>();
    cancelGridBackfill();
    cancelRefreshDebounce();
    refreshInFlight = false;
    // An open overtaken while it indexed never clears its flag itself.
    openIndexInFlight = false;
    const int generation = ++indexGeneration;
    setIndexProgress(std::nullopt);
    indexFlushTimer.cancel();
    indexedBuffer.clear();
    progressPublishTimer.cancel();
    abandonLiveCatalog();
    naturalKeyCache.clear();
    setGridDerivativeEpoch({});
    LoupePreviewCache::shared().clear();
    ThumbnailCache::shared().clear();
    latestProgress.reset();
    setGroups({});
    setKeeperIDs({});
    setExpandedBurstIDs({});
    setIsSearchPresented(false);
    invalidateDisplayItems();
    setFolder(url);
    setView(ViewMode::grid);
    refreshVeskAvailability();
    setCompare(std::nullopt);
    setAssets({});
    invalidateAssetIndex();
    setSelectionIndex(std::nullopt);
    lastSelectedID.reset();
    setUndoStack({});
    setRedoStack({});
    setOpenError(std::nullopt);
    setOpenErrorURL(std::nullopt);
    setRelinkOffer(std::nullopt);
    setRatingsMergeFailed(false);
    setIsScanning(true);
    didPublishOpenOrder = false;
    assetsKnownNaturalOrdered = false;
    autoResumeSavedID.reset();
    userAdjustedSelectionSinceOpen = false;
    cancelIdleDerivativeReconcile();
    identityBackfillTask.cancel();
    identityBackfillTask = QFuture<void>();
    refreshPending = false;
    identityTransientRetryConsumed = false;

    // Stored rows first, read off the GUI thread; a failed read counts as none. The watcher walks
    // the tree meanwhile, on a thread of its own: a folder on a mount that stopped answering
    // holds up neither the window nor the stored rows. Only the scan waits for the walk, so the
    // merge can tell whether the folder changed while it worked.
    QFuture<QList<Asset>> storedRows = database_ ? QtConcurrent::run([database = database_, url] {
        return database->assetsForFolder(url).value_or(QList<Asset>());
    })
                                                 : QtFuture::makeReadyFuture(QList<Asset>());

    if (!folderWatcherAccess) {
        folderWatcherAccess = std::make_shared<FolderWatcherAccess>();
        folderWatcherAccess->watcher = folderWatcher_.get();
    }
    QFuture<FolderWatcher::ObservationLease> watching = folderWatcher_->start(url, [this] {
        // On the watcher's queue; the state outlives every delivery of its own watcher.
        MainThread::post(this, [this] { refreshFolder(); });
    });

    auto task = std::make_shared<StateTask>(this, openWorkStop.get_token());
    indexTask = task->handle();

    StateTasks::whenFinished(
        this, storedRows,
        [this, task, url, generation, watching, confirmedOffer](const QFuture<QList<Asset>>& rows) {
            if (task->isCancelled())
                return;
            QList<Asset> snapshot = rows.result();
            if (!snapshot.isEmpty())
                publishOpenSnapshot(url, std::move(snapshot), generation);
            // The scan waits for the walk; a newer open or a close since has overtaken both.
            StateTasks::whenFinished(
                this, watching, [this, task, url, generation, confirmedOffer](const auto& lease) {
                    if (!task->isCancelled())
                        scanOpenedFolder(url, generation, lease.result(), confirmedOffer, task);
                });
        });
}

void AppState::scanOpenedFolder(const QString& url, int generation,
                                const FolderWatcher::ObservationLease& lease,
                                const std::optional<IdentityRelinkOffer>& confirmedOffer,
                                const StateTaskPtr& task)
{
    QFuture<ScanMergeService::ScanMergeResult> scan = QtConcurrent::run(
        [merge = scanMergeOverride, service = scanMergeService, database = database_, url,
         stable = watcherStability(folderWatcherAccess, lease), confirmedOffer, stop = task->stopToken()] {
            if (merge)
                return merge(url, database.get(), true, stable, confirmedOffer, stop);
            return service.scanAndUpsert(url, database.get(), true, stable, confirmedOffer, stop);
        });
    StateTasks::whenFinished(
        this, scan, [this, task, url, generation](const QFuture<ScanMergeService::ScanMergeResult>& outcome) {
            if (task->isCancelled())
                return; // the outcome is discarded
            StateTasks::whenFinished(this, finishOpen(url, outcome.result(), generation, task),
                                     [task](const QFuture<void>&) { task->finish(); });
        });
}

void AppState::publishOpenSnapshot(const QString& url, QList<Asset> snapshot, int generation)
{
    if (folder_ != url || indexGeneration != generation)
        return;
    for (Asset& asset : snapshot)
        asset.isProvisional = true;
    setAssets(std::move(snapshot));
    assetsKnownNaturalOrdered = true;
    invalidateAssetIndex();
    publishFirstOpenOrderIfNeeded();
    restoreSavedResumePoint(url);
}

void AppState::restoreSavedResumePoint(const QString& url)
{
    // Without a catalogue, or when the read fails, the cursor goes to the first photo.
    std::optional<QString> savedID;
    if (database_)
        savedID = database_->lastAsset(url).value_or(std::nullopt);
    autoResumeSavedID = savedID;
    userAdjustedSelectionSinceOpen = false;
    restoreResumeSelection(savedID);
}

void AppState::publishFirstOpenOrderIfNeeded()
{
    if (didPublishOpenOrder) {
        applyRequestedOrder(false);
        return;
    }
    {
        PerfSignpost::Scope signpost("warm-open.first-publish");
        applyRequestedOrder(false);
    }
    PerfProbe::noteLiveFirstPublishIfArmed();
    didPublishOpenOrder = true;
}

void AppState::restoreResumeSelection(const std::optional<QString>& savedID)
{
    // Putting the cursor back is neither a collapse of the selection, nor the user's move, nor a
    // reason to write the resume point.
    const bool wasSuppressing = suppressSelectionCollapse;
    suppressSelectionCollapse = true;
    setSelectionIndex(resumeIndex(applied_.items, savedID));
    suppressSelectionCollapse = wasSuppressing;
}

} // namespace tarvo
