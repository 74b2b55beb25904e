// Opening a folder as the shoot: the photos the catalogue already knows are shown (provisional
// until the scan confirms them), then the folder is scanned and merged into the catalogue and the
// outcome published. A merge that failed is told to the user in words that say what happened to
// their saved ratings; the scanned photos are folded into the stored rows already on screen, or
// published fresh; then the identity back-fill is scheduled and the folder indexed, nearest the
// cursor first. Every piece of the open's background work carries the open's generation and
// folder, and a newer open or a close overtakes it: what it delivers late is dropped without a
// trace.

#include "State/FolderSession.h"

#include "Concurrency/MainThread.h"
#include "Folder/OpenErrorCopy.h"
#include "Identity/IdentityInactiveRelink.h"
#include "Platform/PerfProbe.h"
#include "Platform/PerfSignpost.h"
#include "State/PublishedProperties.h"
#include "Store/Database.h"

#include <QProcessEnvironment>
#include <QtConcurrent/QtConcurrentRun>

#include <variant>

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

const IdentityReconcileDatabaseError* identityFailure(const std::optional<ScanMergeError>& error)
{
    return error ? std::get_if<IdentityReconcileDatabaseError>(&error->error) : nullptr;
}

} // namespace

QString FolderSession::folderName(const QString& url)
{
    QString trimmed = url;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
        trimmed.chop(1);
    return trimmed.mid(trimmed.lastIndexOf(u'/') + 1);
}

std::optional<QString> FolderSession::folderNotice(const ScanMergeService::ScanMergeResult& outcome,
                                                   const QString& url)
{
    if (outcome.unopenableNames == 0)
        return std::nullopt;
    return OpenErrorCopy::filesLeftOut(outcome.unopenableNames, folderName(url));
}

// Called first by the state's destructor.
void FolderSession::detach()
{
    environment_.openWorkStop.request_stop();
    indexTask_.cancel();
    identityBackfillTask_.cancel();
    if (environment_.watcherAccess) {
        const std::lock_guard guard(environment_.watcherAccess->lock);
        environment_.watcherAccess->watcher = nullptr;
    }
    gridBackfillStop_.request_stop();
    idleDerivativeReconcileStop_.request_stop();
}

void FolderSession::open(const QString& url, std::optional<IdentityRelinkOffer> confirmedOffer)
{
    const std::uint64_t generation = generation_;

    // Stored rows first, read off the GUI thread; a failed read counts as none. The watcher walks
    // the tree meanwhile, on a thread of its own: a folder on a mount that stopped answering
    // holds up neither the window nor the stored rows. Only the scan waits for the walk, so the
    // merge can tell whether the folder changed while it worked.
    const std::shared_ptr<Database>& database = environment_.database;
    QFuture<QList<Asset>> storedRows = database ? QtConcurrent::run([database, url] {
        return database->assetsForFolder(url).value_or(QList<Asset>());
    })
                                                : QtFuture::makeReadyFuture(QList<Asset>());

    if (!environment_.watcherAccess) {
        environment_.watcherAccess = std::make_shared<FolderWatcherAccess>();
        environment_.watcherAccess->watcher = &environment_.watcher;
    }
    QFuture<FolderWatcher::ObservationLease> watching =
        environment_.watcher.start(url, [owner = &environment_.owner, host = &host_] {
            // On the watcher's queue; the state outlives every delivery of its own watcher, and
            // hands the report to whichever session is current then.
            MainThread::post(owner, [host] { host->folderChanged(); });
        });

    auto task = std::make_shared<StateTask>(&environment_.owner, environment_.openWorkStop.get_token());
    indexTask_ = task->handle();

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
void FolderSession::scanOpenedFolder(const QString& url, std::uint64_t generation,
                                     const FolderWatcher::ObservationLease& lease,
                                     const std::optional<IdentityRelinkOffer>& confirmedOffer,
                                     const StateTaskPtr& task)
{
    QFuture<ScanMergeService::ScanMergeResult> scan = QtConcurrent::run(
        [merge = environment_.services.scanMerge, service = environment_.scanMergeService,
         database = environment_.database, url, stable = watcherStability(environment_.watcherAccess, lease),
         confirmedOffer, stop = task->stopToken()] {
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
void FolderSession::publishOpenSnapshot(const QString& url, QList<Asset> snapshot, std::uint64_t generation)
{
    if (!isCurrent(url, generation))
        return;
    for (Asset& asset : snapshot)
        asset.isProvisional = true;
    host_.publishScannedPhotos(std::move(snapshot));
    publishFirstOpenOrderIfNeeded();
    restoreSavedResumePoint(url);
}

// Reads the folder's saved resume photo and restores it as the open's resume point.
void FolderSession::restoreSavedResumePoint(const QString& url)
{
    // Without a catalogue, or when the read fails, the cursor goes to the first photo.
    std::optional<QString> savedID;
    if (environment_.database)
        savedID = environment_.database->lastAsset(url).value_or(std::nullopt);
    autoResumeSavedID_ = savedID;
    userAdjustedSelectionSinceOpen_ = false;
    host_.restoreResumeSelection(savedID);
}

void FolderSession::publishFirstOpenOrderIfNeeded()
{
    if (didPublishOpenOrder_) {
        host_.recomputeOrder();
        return;
    }
    {
        PerfSignpost::Scope signpost("warm-open.first-publish");
        host_.recomputeOrder();
    }
    PerfProbe::noteLiveFirstPublishIfArmed();
    didPublishOpenOrder_ = true;
}

// A merge that went through re-arms the one retry after a transient identity veto; a transient
// veto earns one immediate re-scan.
bool FolderSession::consumeTransientRetry(const ScanMergeService::ScanMergeResult& outcome)
{
    if (!outcome.mergeError)
        identityTransientRetryConsumed_ = false;
    if (outcome.retryIdentityScan && !identityTransientRetryConsumed_) {
        identityTransientRetryConsumed_ = true;
        return true;
    }
    return false;
}

// Turns the scan outcome of the open `task` into the published state and runs the open's
// indexing; the future finishes when that run has ended.
QFuture<void> FolderSession::finishOpen(const QString& url, ScanMergeService::ScanMergeResult outcome,
                                        std::uint64_t generation, const StateTaskPtr& task)
{
    if (!isCurrent(url, generation) || task->isCancelled())
        return StateTasks::finished();

    const bool retry = consumeTransientRetry(outcome);
    host_.setIsScanning(false);
    host_.setRelinkOffer(outcome.relinkOffer);

    if (!outcome.scanned) {
        host_.returnToOpenScreen(OpenErrorCopy::unreadableFolder(folderName(url)), url);
        return StateTasks::finished();
    }

    const IdentityReconcileDatabaseError* identityError = identityFailure(outcome.mergeError);
    MergeOutcome merge;
    merge.folderNotice = folderNotice(outcome, url);
    if (!outcome.mergeError) {
        merge.openError = std::optional<QString>();
        merge.openErrorURL = std::optional<QString>();
    } else {
        merge.failed = true;
        const QString name = folderName(url);
        using Kind = IdentityReconcileDatabaseError::Kind;
        if (identityError && identityError->kind == Kind::relinkRequiresConfirmation) {
            const auto moves = identityError->offer ? identityError->offer->moves.size() : 0;
            merge.openError = OpenErrorCopy::movedPhotos(static_cast<std::int64_t>(moves));
            merge.openErrorURL = url;
            merge.failureNotice = OpenErrorCopy::decisionsWaitForRelinkOffer();
        } else if (identityError && identityError->kind == Kind::precommitVeto && retry) {
            merge.openError = OpenErrorCopy::folderChangedDuringVerification();
            merge.openErrorURL = url;
            merge.failureNotice = OpenErrorCopy::decisionsWaitForVerification();
        } else if (identityError) {
            merge.openError = OpenErrorCopy::identityConflict(name);
            merge.openErrorURL = url;
            merge.failureNotice = OpenErrorCopy::decisionsPausedByIdentityConflict(name);
        } else {
            // The ratings are safe in the catalogue, which could not be written or read: no retry
            // of the folder would help before the user frees space.
            merge.openError = OpenErrorCopy::savedRatingsUnavailable(name);
            merge.failureNotice = OpenErrorCopy::decisionsPausedWithoutSavedRatings(name);
        }
    }
    host_.publishMergeOutcome(merge);
    if (!outcome.mergeError)
        countMissingPhotoDecisions(url, generation);

    host_.reloadRecentFolders();
    if (retry)
        refreshPending_ = true;

    StateTasks::Completion<void> done;
    // After the photos are published: the back-fill, then the open's indexing run.
    auto indexAndFinish = [this, url, generation, task, done] {
        scheduleIdentityShadowBackfill();
        auto servePendingRefresh = [this] {
            openIndexInFlight_ = false;
            if (refreshPending_) {
                refreshPending_ = false;
                startRefreshScanImmediately();
            }
        };
        if (PerfProbe::isLiveProbeProcess()) {
            servePendingRefresh();
            done.finish();
            return;
        }
        openIndexInFlight_ = true;
        StateTasks::whenFinished(this, runIndexingPrepared(wholeFolderWork(), task->handle()),
                                 [this, url, generation, done, servePendingRefresh](const QFuture<void>&) {
                                     if (isCurrent(url, generation))
                                         servePendingRefresh();
                                     done.finish();
                                 });
    };

    const QList<Asset>& assets = host_.published().assets();
    if (didPublishOpenOrder_ && !assets.isEmpty()) {
        // Stored rows are on screen: the scan is folded into them.
        host_.flushResumeWrite();
        std::optional<FolderRefresh::Result> fold =
            identityError ? std::optional(FolderRefresh::identityFailureFold(assets, *outcome.scanned))
                          : FolderRefresh::fold(assets, *outcome.scanned, outcome.revisedAssetIDs,
                                                outcome.relocatedAssetIDs);
        if (!fold) {
            host_.confirmProvisionalPhotos(*outcome.scanned);
            if (!userAdjustedSelectionSinceOpen_)
                host_.restoreResumeSelection(autoResumeSavedID_);
            indexAndFinish();
            return done.future();
        }
        host_.pruneUndoHistory(QSet<QString>(fold->removed.cbegin(), fold->removed.cend()));
        StateTasks::whenFinished(this,
                                 applyFoldAndInvalidate(std::move(*fold), generation, url,
                                                        RefreshInvalidationEffects::live(), task->handle()),
                                 [this, done, indexAndFinish](const QFuture<bool>& applied) {
                                     if (!applied.result()) {
                                         done.finish();
                                         return;
                                     }
                                     if (!userAdjustedSelectionSinceOpen_)
                                         host_.restoreResumeSelection(autoResumeSavedID_);
                                     indexAndFinish();
                                 });
        return done.future();
    }

    // Nothing was shown before the scan: the scanned photos are the list.
    host_.publishScannedPhotos(std::move(*outcome.scanned));
    publishFirstOpenOrderIfNeeded();
    restoreSavedResumePoint(url);
    indexAndFinish();
    return done.future();
}

// How many photos that went missing from the folder have decisions waiting for a file the merge
// has catalogued anew in it, read on a worker and published while the open is current.
void FolderSession::countMissingPhotoDecisions(const QString& url, std::uint64_t generation)
{
    const std::shared_ptr<Database>& database = environment_.database;
    if (!database)
        return;
    StateTasks::whenFinished(this, QtConcurrent::run([database, url] {
                                 return IdentityInactiveRelink::waitingDecisions(
                                            *database, url, QProcessEnvironment::systemEnvironment())
                                     .value_or(0);
                             }),
                             [this, url, generation](const QFuture<qsizetype>& counted) {
                                 if (isCurrent(url, generation))
                                     host_.setMissingPhotoDecisions(counted.result());
                             });
}

} // namespace tarvo
