// Keeping the open folder up to date while other programs change it: the watcher's change
// reports start a silent rescan after a short quiet period, whose result is folded into the photo
// list on screen; the new and changed photos are indexed. At most one refresh runs at a time and
// none while an open scans or indexes: a request meanwhile waits and is served afterwards.
// Folding a scan into the photos on screen, shared with the end of an open, drops the
// derivatives of photos rewritten in place and the decoded images of changed and removed photos
// first, so nothing stale is shown for them afterwards.

#include "State/FolderSession.h"

#include "Folder/OpenErrorCopy.h"
#include "Platform/PerfProbe.h"
#include "Platform/PerfSignpost.h"
#include "State/PublishedProperties.h"

#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <cmath>
#include <variant>

namespace tarvo {

namespace {

constexpr double quietSeconds = static_cast<double>(FolderSession::refreshQuietDebounceNs) / 1e9;
constexpr double maxWaitSeconds = static_cast<double>(FolderSession::refreshMaxWaitNs) / 1e9;

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The refresh scan's measured interval; ended once, at the latest when the refresh is dropped.
struct ScanSignpost {
    PerfSignpost::Interval interval = PerfSignpost::begin("watcher.scan");
    bool ended = false;
    void end()
    {
        if (!std::exchange(ended, true))
            PerfSignpost::end("watcher.scan", interval);
    }
    ~ScanSignpost() { end(); }
};

} // namespace

std::uint64_t FolderSession::refreshDebounceDelayNs(double firstPendingAt, double now)
{
    // Each report restarts the quiet period, but the scan never starts later than the longest
    // wait after the burst's first report.
    const double remaining = firstPendingAt - now + maxWaitSeconds;
    if (!(remaining >= 0))
        return 0;
    return static_cast<std::uint64_t>(std::floor(std::min(remaining, quietSeconds) * 1e9));
}

void FolderSession::refreshFolder()
{
    if (!host_.published().folder())
        return;
    // A fresh change report re-arms the one retry after a transient identity veto.
    identityTransientRetryConsumed_ = false;
    if (host_.published().isScanning() || openIndexInFlight_ || refreshInFlight_) {
        refreshPending_ = true;
        return;
    }
    scheduleDebouncedRefresh();
}

void FolderSession::scheduleDebouncedRefresh()
{
    refreshPending_ = true;
    const double now =
        environment_.services.refreshClock ? environment_.services.refreshClock() : steadySeconds();
    if (!refreshFirstPendingAt_)
        refreshFirstPendingAt_ = now;
    const std::uint64_t delayNs = refreshDebounceDelayNs(*refreshFirstPendingAt_, now);
    refreshDebounceTask_.cancel();

    auto task = std::make_shared<StateTask>(&environment_.owner);
    refreshDebounceTask_ = task->handle();
    refreshDebounceFiresAt_ = now + static_cast<double>(delayNs) / 1e9;
    // Whole milliseconds, rounded up: the wait never ends before the quiet period has.
    const auto delay = std::chrono::milliseconds((delayNs + 999'999) / 1'000'000);
    QTimer::singleShot(delay, Qt::PreciseTimer, this, [this, task] {
        if (task->isCancelled())
            return;
        refreshDebounceTask_ = QFuture<void>();
        refreshFirstPendingAt_.reset();
        refreshDebounceFiresAt_.reset();
        task->finish();
        startRefreshScanImmediately();
    });
}

void FolderSession::cancelRefreshDebounce()
{
    refreshDebounceTask_.cancel();
    refreshDebounceTask_ = QFuture<void>();
    refreshFirstPendingAt_.reset();
    refreshDebounceFiresAt_.reset();
}

void FolderSession::startRefreshScanImmediately()
{
    const std::optional<QString>& folder = host_.published().folder();
    if (!folder)
        return;
    if (host_.published().isScanning() || openIndexInFlight_ || refreshInFlight_) {
        refreshPending_ = true;
        return;
    }
    cancelRefreshDebounce();
    refreshPending_ = false;
    refreshInFlight_ = true;
    auto signpost = std::make_shared<ScanSignpost>();
    cancelGridBackfill();
    identityBackfillTask_.cancel();
    identityBackfillTask_ = QFuture<void>();
    const std::uint64_t generation = environment_.folderGeneration.bump();
    indexFlushTimer_.cancel();
    indexedBuffer_.clear();
    progressPublishTimer_.cancel();
    latestProgress_.reset();

    const QString url = *folder;
    const FolderWatcher::ObservationLease lease = environment_.watcher.observationLease();
    // The previous handle is replaced, not cancelled: the raised generation voids its results.
    auto task = std::make_shared<StateTask>(&environment_.owner, environment_.openWorkStop.get_token());
    indexTask_ = task->handle();

    QFuture<ScanMergeService::ScanMergeResult> scan =
        QtConcurrent::run([merge = environment_.services.scanMerge, service = environment_.scanMergeService,
                           database = environment_.database, url, access = environment_.watcherAccess, lease,
                           stop = task->stopToken()] {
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
                if (isCurrent(generation)) {
                    refreshInFlight_ = false;
                    PerfProbe::noteLiveRefreshSettledIfArmed();
                    if (refreshPending_)
                        scheduleDebouncedRefresh();
                }
                signpost->end();
                task->finish();
            };
            if (task->isCancelled()) {
                // Whoever cancelled it has taken over; a pending request is theirs to serve.
                if (isCurrent(generation))
                    refreshInFlight_ = false;
                signpost->end();
                task->finish();
                return;
            }
            completeRefresh(outcome.result(), url, generation, task, finish);
        });
}

// Applies a refresh scan's outcome, then calls `finish` once its fold and indexing are over.
void FolderSession::completeRefresh(ScanMergeService::ScanMergeResult result, const QString& url,
                                    std::uint64_t generation, const StateTaskPtr& task,
                                    const std::function<void()>& finish)
{
    if (!isCurrent(url, generation) || task->isCancelled()) {
        finish();
        return;
    }
    const bool retry = consumeTransientRetry(result);
    if (result.relinkOffer)
        host_.setRelinkOffer(result.relinkOffer);
    if (retry)
        refreshPending_ = true;

    const bool identityError =
        result.mergeError && std::holds_alternative<IdentityReconcileDatabaseError>(result.mergeError->error);
    MergeOutcome merge;
    merge.folderNotice = folderNotice(result, url);
    if (!result.mergeError) {
        merge.openError = std::optional<QString>();
        merge.openErrorURL = std::optional<QString>();
        merge.clearRelinkOffer = true;
    } else {
        merge.failed = true;
        if (identityError) {
            merge.openError = OpenErrorCopy::identityConflict(folderName(url));
            merge.openErrorURL = url;
            merge.failureNotice = OpenErrorCopy::decisionsPausedByIdentityConflict(folderName(url));
        } else {
            merge.failureNotice = OpenErrorCopy::decisionsPausedWithoutSavedRatings(folderName(url));
        }
    }
    host_.publishMergeOutcome(merge);

    if (!result.scanned) {
        finish();
        return;
    }
    const QList<Asset>& assets = host_.published().assets();
    std::optional<FolderRefresh::Result> fold =
        identityError
            ? std::optional(FolderRefresh::identityFailureFold(assets, *result.scanned))
            : FolderRefresh::fold(assets, *result.scanned, result.revisedAssetIDs, result.relocatedAssetIDs);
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
                static_cast<int>(merged.size()), host_.currentIndexingPriorityIDs());
            StateTasks::whenFinished(this, runIndexingPrepared(std::move(work), task->handle()),
                                     [finish](const QFuture<void>&) { finish(); });
        });
}

QFuture<bool> FolderSession::applyFoldAndInvalidate(FolderRefresh::Result result, std::uint64_t generation,
                                                    const QString& url, RefreshInvalidationEffects effects,
                                                    std::optional<QFuture<void>> task)
{
    QSet<QString> stale(result.removed.cbegin(), result.removed.cend());
    stale.unite(QSet<QString>(result.changedInPlace.cbegin(), result.changedInPlace.cend()));
    // A photo whose file went missing keeps its derivatives for the file's return, but nothing
    // decoded from them stands for it any more.
    stale.unite(QSet<QString>(result.unconfirmed.cbegin(), result.unconfirmed.cend()));
    for (const QString& id : std::as_const(result.changedInPlace))
        effects.invalidateDerivatives(id, replacementInvalidationKinds());
    for (const QString& id : std::as_const(stale))
        effects.invalidateLoupe(id);
    QFuture<void> thumbnails = stale.isEmpty()
                                   ? StateTasks::finished()
                                   : effects.invalidateThumbnails(QStringList(stale.cbegin(), stale.cend()));

    StateTasks::Completion<bool> done;
    auto publish = [this, result = std::move(result), generation, url, task,
                    done](const QFuture<void>&) mutable {
        // The invalidations stand even when the fold is no longer wanted.
        if (!isCurrent(url, generation) || (task && task->isCanceled())) {
            done.finish(false);
            return;
        }
        host_.publishFold(std::move(result));
        done.finish(true);
    };
    StateTasks::whenFinished(this, thumbnails, std::move(publish));
    return done.future();
}

} // namespace tarvo
