// Opening a folder as the shoot: everything of the previous folder ends at once, the photos the
// catalogue already knows are shown (provisional until the scan confirms them), then the folder
// is scanned and merged into the catalogue and the outcome published. Every piece of the open's
// background work carries the open's generation and folder, and a newer open or a close
// overtakes it: what it delivers late is dropped without a trace.

#include "State/AppState.h"

#include "Concurrency/MainThread.h"
#include "Platform/PerfProbe.h"
#include "Platform/PerfSignpost.h"
#include "Store/Database.h"

#include <QtConcurrent/QtConcurrentRun>

namespace tarvo {

namespace {

// Whether the identity merge may trust the watcher: nothing changed in the folder since `lease`.
std::function<bool()> watcherStability(const std::shared_ptr<FolderWatcherAccess>& access,
                                       const FolderWatcher::ObservationLease& lease)
{
    return [access, lease] {
        const std::lock_guard guard(access->lock);
        return access->watcher != nullptr && access->watcher->isStable(lease, true);
    };
}

} // namespace

// Called first by the destructor.
void AppState::detachOpenWork()
{
    openWorkStop.request_stop();
    session_->indexTask.cancel();
    session_->identityBackfillTask.cancel();
    if (folderWatcherAccess) {
        const std::lock_guard guard(folderWatcherAccess->lock);
        folderWatcherAccess->watcher = nullptr;
    }
}

void AppState::open(const QString& url)
{
    PerfSignpost::Scope signpost("warm-open.open");
    std::optional<IdentityRelinkOffer> confirmedOffer = std::exchange(confirmedRelinkOffer, std::nullopt);

    flushResumeWrite();
    startFolderSession(url);
    const std::uint64_t generation = session_->generation;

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
    session_->indexTask = task->handle();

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

// The open's scan and merge, once the watcher gave the lease it is judged against.
void AppState::scanOpenedFolder(const QString& url, std::uint64_t generation,
                                const FolderWatcher::ObservationLease& lease,
                                const std::optional<IdentityRelinkOffer>& confirmedOffer,
                                const StateTaskPtr& task)
{
    QFuture<ScanMergeService::ScanMergeResult> scan = QtConcurrent::run(
        [merge = services_.scanMerge, service = scanMergeService, database = database_, url,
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

// The photos shown from the catalogue's stored rows before the scan, marked provisional.
void AppState::publishOpenSnapshot(const QString& url, QList<Asset> snapshot, std::uint64_t generation)
{
    if (folder_ != url || folderGeneration_.current() != generation)
        return;
    for (Asset& asset : snapshot)
        asset.isProvisional = true;
    setAssets(std::move(snapshot));
    order_.setAssetsKnownNaturalOrdered(true);
    invalidateAssetIndex();
    publishFirstOpenOrderIfNeeded();
    restoreSavedResumePoint(url);
}

// Reads the folder's saved resume photo and restores it as the open's resume point.
void AppState::restoreSavedResumePoint(const QString& url)
{
    // Without a catalogue, or when the read fails, the cursor goes to the first photo.
    std::optional<QString> savedID;
    if (database_)
        savedID = database_->lastAsset(url).value_or(std::nullopt);
    session_->autoResumeSavedID = savedID;
    session_->userAdjustedSelectionSinceOpen = false;
    restoreResumeSelection(savedID);
}

// Recomputes the visible order at once; the first time in an open, measured.
void AppState::publishFirstOpenOrderIfNeeded()
{
    if (session_->didPublishOpenOrder) {
        applyRequestedOrder(false);
        return;
    }
    {
        PerfSignpost::Scope signpost("warm-open.first-publish");
        applyRequestedOrder(false);
    }
    PerfProbe::noteLiveFirstPublishIfArmed();
    session_->didPublishOpenOrder = true;
}

// Puts the cursor on the saved photo (or the first) without counting as the user's move.
void AppState::restoreResumeSelection(const std::optional<QString>& savedID)
{
    // Putting the cursor back is neither a collapse of the selection, nor the user's move, nor a
    // reason to write the resume point.
    const bool wasSuppressing = suppressSelectionCollapse;
    suppressSelectionCollapse = true;
    setSelectionIndex(resumeIndex(order_.applied().items, savedID));
    suppressSelectionCollapse = wasSuppressing;
}

} // namespace tarvo
