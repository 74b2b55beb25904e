// Keeping the open folder up to date while other programs change it: the watcher's change
// reports start a silent rescan after a short quiet period, whose result is folded into the photo
// list on screen; the new and changed photos are indexed. At most one refresh runs at a time and
// none while an open scans or indexes: a request meanwhile waits and is served afterwards.

#include "State/AppState.h"

#include "Folder/OpenErrorCopy.h"
#include "Platform/PerfProbe.h"
#include "Platform/PerfSignpost.h"

#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <cmath>
#include <variant>

namespace tarvo {

namespace {

constexpr double quietSeconds = static_cast<double>(AppState::refreshQuietDebounceNs) / 1e9;
constexpr double maxWaitSeconds = static_cast<double>(AppState::refreshMaxWaitNs) / 1e9;

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

// The wait before a refresh scan, given when the burst's first report came and now (seconds).
std::uint64_t AppState::refreshDebounceDelayNs(double firstPendingAt, double now)
{
    // Each report restarts the quiet period, but the scan never starts later than the longest
    // wait after the burst's first report.
    const double remaining = firstPendingAt - now + maxWaitSeconds;
    if (!(remaining >= 0))
        return 0;
    return static_cast<std::uint64_t>(std::floor(std::min(remaining, quietSeconds) * 1e9));
}

// What the folder watcher's change reports start: a refresh after a quiet period.
void AppState::refreshFolder()
{
    if (!folder_)
        return;
    // A fresh change report re-arms the one retry after a transient identity veto.
    session_->identityTransientRetryConsumed = false;
    if (isScanning_ || session_->openIndexInFlight || session_->refreshInFlight) {
        session_->refreshPending = true;
        return;
    }
    scheduleDebouncedRefresh();
}

void AppState::scheduleDebouncedRefresh()
{
    session_->refreshPending = true;
    const double now = services_.refreshClock ? services_.refreshClock() : steadySeconds();
    if (!session_->refreshFirstPendingAt)
        session_->refreshFirstPendingAt = now;
    const std::uint64_t delayNs = refreshDebounceDelayNs(*session_->refreshFirstPendingAt, now);
    session_->refreshDebounceTask.cancel();

    auto task = std::make_shared<StateTask>(this);
    session_->refreshDebounceTask = task->handle();
    session_->refreshDebounceFiresAt = now + static_cast<double>(delayNs) / 1e9;
    // Whole milliseconds, rounded up: the wait never ends before the quiet period has.
    const auto delay = std::chrono::milliseconds((delayNs + 999'999) / 1'000'000);
    QTimer::singleShot(delay, Qt::PreciseTimer, this, [this, task] {
        if (task->isCancelled())
            return;
        session_->refreshDebounceTask = QFuture<void>();
        session_->refreshFirstPendingAt.reset();
        session_->refreshDebounceFiresAt.reset();
        task->finish();
        startRefreshScanImmediately();
    });
}

void AppState::cancelRefreshDebounce()
{
    session_->refreshDebounceTask.cancel();
    session_->refreshDebounceTask = QFuture<void>();
    session_->refreshFirstPendingAt.reset();
    session_->refreshDebounceFiresAt.reset();
}

void AppState::startRefreshScanImmediately()
{
    if (!folder_)
        return;
    if (isScanning_ || session_->openIndexInFlight || session_->refreshInFlight) {
        session_->refreshPending = true;
        return;
    }
    cancelRefreshDebounce();
    session_->refreshPending = false;
    session_->refreshInFlight = true;
    auto signpost = std::make_shared<PerfSignpost::Interval>(PerfSignpost::begin("watcher.scan"));
    cancelGridBackfill();
    session_->identityBackfillTask.cancel();
    session_->identityBackfillTask = QFuture<void>();
    const std::uint64_t generation = folderGeneration_.bump();
    session_->indexFlushTimer.cancel();
    session_->indexedBuffer.clear();
    session_->progressPublishTimer.cancel();
    session_->latestProgress.reset();

    const QString url = *folder_;
    const FolderWatcher::ObservationLease lease = folderWatcher_->observationLease();
    // The previous handle is replaced, not cancelled: the raised generation voids its results.
    auto task = std::make_shared<StateTask>(this, openWorkStop.get_token());
    session_->indexTask = task->handle();

    QFuture<ScanMergeService::ScanMergeResult> scan =
        QtConcurrent::run([merge = services_.scanMerge, service = scanMergeService, database = database_, url,
                           access = folderWatcherAccess, lease, stop = task->stopToken()] {
            if (stop.stop_requested())
                return ScanMergeService::discarded();
            std::function<bool()> stable = [access, lease] {
                if (!access)
                    return false;
                const std::lock_guard guard(access->lock);
                return access->watcher != nullptr && access->watcher->isStable(lease, true);
            };
            if (merge)
                return merge(url, database.get(), false, stable, std::nullopt, stop);
            return service.scanAndUpsert(url, database.get(), false, stable, std::nullopt, stop);
        });

    StateTasks::whenFinished(
        this, scan,
        [this, task, url, generation, signpost](const QFuture<ScanMergeService::ScanMergeResult>& outcome) {
            auto finish = [this, task, generation, signpost] {
                if (folderGeneration_.current() == generation) {
                    session_->refreshInFlight = false;
                    PerfProbe::noteLiveRefreshSettledIfArmed();
                    if (session_->refreshPending)
                        scheduleDebouncedRefresh();
                }
                PerfSignpost::end("watcher.scan", *signpost);
                task->finish();
            };
            if (task->isCancelled()) {
                // Whoever cancelled it has taken over; a pending request is theirs to serve.
                if (folderGeneration_.current() == generation)
                    session_->refreshInFlight = false;
                PerfSignpost::end("watcher.scan", *signpost);
                task->finish();
                return;
            }
            completeRefresh(outcome.result(), url, generation, task, finish);
        });
}

// Applies a refresh scan's outcome, then calls `finish` once its fold and indexing are over.
void AppState::completeRefresh(ScanMergeService::ScanMergeResult result, const QString& url,
                               std::uint64_t generation, const StateTaskPtr& task,
                               const std::function<void()>& finish)
{
    if (folder_ != url || task->isCancelled() || folderGeneration_.current() != generation) {
        finish();
        return;
    }
    if (!result.mergeError)
        session_->identityTransientRetryConsumed = false;
    bool retry = false;
    if (result.retryIdentityScan && !session_->identityTransientRetryConsumed) {
        session_->identityTransientRetryConsumed = true;
        retry = true;
    }
    if (result.relinkOffer)
        setRelinkOffer(result.relinkOffer);
    if (retry)
        session_->refreshPending = true;

    const bool identityError =
        result.mergeError && std::holds_alternative<IdentityReconcileDatabaseError>(result.mergeError->error);
    if (!result.mergeError) {
        setRatingsMergeFailed(false);
        setOpenError(std::nullopt);
        setOpenErrorURL(std::nullopt);
        setRelinkOffer(std::nullopt);
    } else {
        setRatingsMergeFailed(true);
        if (identityError) {
            setOpenError(OpenErrorCopy::identityConflict(folderName(url)));
            setOpenErrorURL(url);
            ratingsMergeFailureNotice = OpenErrorCopy::decisionsPausedByIdentityConflict(folderName(url));
        } else {
            ratingsMergeFailureNotice = OpenErrorCopy::decisionsPausedWithoutSavedRatings(folderName(url));
        }
    }

    if (!result.scanned) {
        finish();
        return;
    }
    std::optional<FolderRefresh::Result> fold =
        identityError
            ? std::optional(FolderRefresh::identityFailureFold(assets_, *result.scanned))
            : FolderRefresh::fold(assets_, *result.scanned, result.revisedAssetIDs, result.relocatedAssetIDs);
    if (!fold) {
        scheduleIdentityShadowBackfill();
        finish();
        return;
    }
    const QList<Asset> merged = fold->merged;
    const QStringList added = fold->added;
    const QStringList changedInPlace = fold->changedInPlace;
    StateTasks::whenFinished(
        this,
        applyFoldAndInvalidate(std::move(*fold), generation, url, RefreshInvalidationEffects::live(),
                               task->handle()),
        [this, task, merged, added, changedInPlace, finish](const QFuture<bool>& applied) {
            if (!applied.result()) {
                finish();
                return;
            }
            scheduleIdentityShadowBackfill();
            if (PerfProbe::isLiveProbeProcess()) {
                finish();
                return;
            }
            // Changed photos are indexed again even when they were fully indexed. The refresh
            // stays in flight until this pass ends; the undo history is left as it is.
            IndexingPlan::IndexingWork work = IndexingPlan::materializeIndexingWork(
                IndexingPlan::refreshIndexingCandidates(merged, added, changedInPlace),
                static_cast<int>(merged.size()), currentIndexingPriorityIDs());
            StateTasks::whenFinished(this, runIndexingPrepared(std::move(work), task->handle()),
                                     [finish](const QFuture<void>&) { finish(); });
        });
}

} // namespace tarvo
