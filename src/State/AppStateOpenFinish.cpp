// Finishing an open: the scan outcome becomes the published state of the folder. A merge that
// failed is told to the user in words that say what happened to their saved ratings; the scanned
// photos are folded into the stored rows already on screen, or published fresh; then the
// identity back-fill is scheduled and the folder indexed, nearest the cursor first.

#include "State/AppState.h"

#include "Folder/OpenErrorCopy.h"
#include "Platform/PerfProbe.h"
#include "Store/Database.h"

#include <variant>

namespace tarvo {

namespace {

const IdentityReconcileDatabaseError* identityFailure(const std::optional<ScanMergeError>& error)
{
    return error ? std::get_if<IdentityReconcileDatabaseError>(&error->error) : nullptr;
}

} // namespace

// The folder's last path component, as messages name it.
QString AppState::folderName(const QString& url)
{
    QString trimmed = url;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
        trimmed.chop(1);
    return trimmed.mid(trimmed.lastIndexOf(u'/') + 1);
}

// Turns the scan outcome of the open `task` into the published state and runs the open's
// indexing; the future finishes when that run has ended.
QFuture<void> AppState::finishOpen(const QString& url, ScanMergeService::ScanMergeResult outcome,
                                   std::uint64_t generation, const StateTaskPtr& task)
{
    if (folder_ != url || folderGeneration_.current() != generation || task->isCancelled())
        return StateTasks::finished();

    if (!outcome.mergeError)
        session_->identityTransientRetryConsumed = false;
    // A transient veto earns one immediate re-scan.
    bool retry = false;
    if (outcome.retryIdentityScan && !session_->identityTransientRetryConsumed) {
        session_->identityTransientRetryConsumed = true;
        retry = true;
    }
    setIsScanning(false);
    setRelinkOffer(outcome.relinkOffer);

    if (!outcome.scanned) {
        // Back to the open screen with a retry of this folder.
        setAssets({});
        invalidateAssetIndex();
        abandonLiveCatalog();
        setSelectionIndex(std::nullopt);
        setFolder(std::nullopt);
        setOpenError(OpenErrorCopy::unreadableFolder(folderName(url)));
        setOpenErrorURL(url);
        return StateTasks::finished();
    }

    const IdentityReconcileDatabaseError* identityError = identityFailure(outcome.mergeError);
    if (!outcome.mergeError) {
        setRatingsMergeFailed(false);
        setOpenError(std::nullopt);
        setOpenErrorURL(std::nullopt);
    } else {
        setRatingsMergeFailed(true);
        const QString name = folderName(url);
        using Kind = IdentityReconcileDatabaseError::Kind;
        if (identityError && identityError->kind == Kind::relinkRequiresConfirmation) {
            const auto moves = identityError->offer ? identityError->offer->moves.size() : 0;
            setOpenError(OpenErrorCopy::movedPhotos(static_cast<std::int64_t>(moves)));
            setOpenErrorURL(url);
            ratingsMergeFailureNotice = OpenErrorCopy::decisionsWaitForRelinkOffer();
        } else if (identityError && identityError->kind == Kind::precommitVeto && retry) {
            setOpenError(OpenErrorCopy::folderChangedDuringVerification());
            setOpenErrorURL(url);
            ratingsMergeFailureNotice = OpenErrorCopy::decisionsWaitForVerification();
        } else if (identityError) {
            setOpenError(OpenErrorCopy::identityConflict(name));
            setOpenErrorURL(url);
            ratingsMergeFailureNotice = OpenErrorCopy::decisionsPausedByIdentityConflict(name);
        } else {
            // The ratings are safe in the catalogue, which could not be written or read: no retry
            // of the folder would help before the user frees space.
            setOpenError(OpenErrorCopy::savedRatingsUnavailable(name));
            ratingsMergeFailureNotice = OpenErrorCopy::decisionsPausedWithoutSavedRatings(name);
        }
    }

    setRecentFolders(database_ ? database_->recentFolders(10).value_or(QList<RecentFolder>())
                               : QList<RecentFolder>());
    if (retry)
        session_->refreshPending = true;

    StateTasks::Completion<void> done;
    // After the photos are published: the back-fill, then the open's indexing run.
    auto indexAndFinish = [this, url, generation, task, done] {
        scheduleIdentityShadowBackfill();
        auto servePendingRefresh = [this] {
            session_->openIndexInFlight = false;
            if (session_->refreshPending) {
                session_->refreshPending = false;
                startRefreshScanImmediately();
            }
        };
        if (PerfProbe::isLiveProbeProcess()) {
            servePendingRefresh();
            done.finish();
            return;
        }
        session_->openIndexInFlight = true;
        IndexingPlan::IndexingWork work = IndexingPlan::materializeIndexingWork(
            assets_, static_cast<int>(assets_.size()), currentIndexingPriorityIDs());
        StateTasks::whenFinished(this, runIndexingPrepared(std::move(work), task->handle()),
                                 [this, url, generation, done, servePendingRefresh](const QFuture<void>&) {
                                     if (folder_ == url && folderGeneration_.current() == generation)
                                         servePendingRefresh();
                                     done.finish();
                                 });
    };

    if (session_->didPublishOpenOrder && !assets_.isEmpty()) {
        // Stored rows are on screen: the scan is folded into them.
        flushResumeWrite();
        std::optional<FolderRefresh::Result> fold =
            identityError ? std::optional(FolderRefresh::identityFailureFold(assets_, *outcome.scanned))
                          : FolderRefresh::fold(assets_, *outcome.scanned, outcome.revisedAssetIDs,
                                                outcome.relocatedAssetIDs);
        if (!fold) {
            clearProvisionalFlags(*outcome.scanned);
            if (!session_->userAdjustedSelectionSinceOpen)
                restoreResumeSelection(session_->autoResumeSavedID);
            indexAndFinish();
            return done.future();
        }
        pruneUndoHistory(QSet<QString>(fold->removed.cbegin(), fold->removed.cend()));
        StateTasks::whenFinished(this,
                                 applyFoldAndInvalidate(std::move(*fold), generation, url,
                                                        RefreshInvalidationEffects::live(), task->handle()),
                                 [this, done, indexAndFinish](const QFuture<bool>& applied) {
                                     if (!applied.result()) {
                                         done.finish();
                                         return;
                                     }
                                     if (!session_->userAdjustedSelectionSinceOpen)
                                         restoreResumeSelection(session_->autoResumeSavedID);
                                     indexAndFinish();
                                 });
        return done.future();
    }

    // Nothing was shown before the scan: the scanned photos are the list.
    setAssets(std::move(*outcome.scanned));
    order_.setAssetsKnownNaturalOrdered(true);
    invalidateAssetIndex();
    publishFirstOpenOrderIfNeeded();
    restoreSavedResumePoint(url);
    indexAndFinish();
    return done.future();
}

} // namespace tarvo
