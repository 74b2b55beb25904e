#pragma once
// What lives and dies with the open folder: the open's and the refreshes' background work with
// their stop tokens, the indexing run's buffered results and timers, the grid back-fill, the idle
// reconcile, the identity back-fill and the flags that pace them. The central state makes a new
// session when a folder opens or closes, so nothing of the previous folder has to be emptied by
// hand: destroying the session stops its work, and whatever of it still arrives finds a later
// generation and is dropped.
//
// GUI thread only; the feature files of the central state read and write it.

#include "Identity/IdentityLocatorProvider.h"
#include "Identity/IdentityShadowBackfill.h"
#include "Indexer/IndexProgress.h"
#include "Model/Asset.h"
#include "Model/NaturalKey.h"
#include "Scan/ScanMergeService.h"
#include "State/MainQueueWorkItem.h"
#include "Store/IdentityTypes.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QString>

#include <expected>
#include <functional>
#include <optional>
#include <stop_token>

namespace tarvo {

class Database;

class FolderSession final {
public:
    using ScanMergeFunction = std::function<ScanMergeService::ScanMergeResult(
        const QString& folder, Database* database, bool touchRecent, std::function<bool()> watcherIsStable,
        std::optional<IdentityRelinkOffer> confirmedOffer, std::stop_token stop)>;
    using IndexRunFunction =
        std::function<QFuture<void>(QList<Asset> assets, std::function<void(const Asset&)> onAsset,
                                    std::function<void(const IndexProgress&)> onProgress)>;
    using IdentityBackfillRunFunction =
        std::function<std::expected<IdentityShadowBackfillResult, DatabaseError>(
            Database& database, IdentityMode mode, int batchLimit, int maximumAssets,
            const std::function<bool()>& shouldContinue)>;

    // The seams of a folder's work; an empty member means the real one. Tests and benchmarks give
    // their own scan and merge, indexer, identity back-fill run and refresh clock.
    struct Services {
        ScanMergeFunction scanMerge{};
        IndexRunFunction indexRun{};
        IdentityBackfillRunFunction identityBackfillRun{};
        // Seconds of a monotonic clock.
        std::function<double()> refreshClock{};
        // How the manual relink and the identity back-fill read a file's evidence and volumes
        // (tests give a volume of their own).
        IdentityLocatorProvider::Options identityCapture{};
    };

    explicit FolderSession(std::uint64_t generation) : generation(generation) {}
    // Stops every piece of the folder's work; results still on their way are dropped by their
    // generation.
    ~FolderSession();
    FolderSession(const FolderSession&) = delete;
    FolderSession& operator=(const FolderSession&) = delete;

    // The folder generation the session began under; refreshes raise the state's generation further.
    const std::uint64_t generation;

    // The open's scan and indexing run, or the running refresh's.
    QFuture<void> indexTask;
    bool openIndexInFlight = false;
    // Indexing results and progress not yet published, and the timers that publish them.
    QList<Asset> indexedBuffer;
    std::optional<IndexProgress> latestProgress;
    MainQueueWorkItem indexFlushTimer;
    MainQueueWorkItem progressPublishTimer;

    // The open has published its first order; the user moved the cursor since (the resume point
    // restored at the end of the open then stays where the user put it).
    bool didPublishOpenOrder = false;
    bool userAdjustedSelectionSinceOpen = false;
    std::optional<QString> autoResumeSavedID;

    // Refreshes started by the folder watcher: one runs at a time, a later report waits.
    bool refreshPending = false;
    bool refreshInFlight = false;
    bool identityTransientRetryConsumed = false;
    QFuture<void> refreshDebounceTask;
    std::optional<double> refreshFirstPendingAt;
    // When the pending debounce wait ends (refresh clock seconds); absent when none is pending.
    std::optional<double> refreshDebounceFiresAt;

    // Grid back-fill, idle reconcile and the indexing run a reconcile started; identity back-fill.
    QFuture<void> gridBackfillTask;
    std::stop_source gridBackfillStop;
    QFuture<void> idleDerivativeReconcileTask;
    std::stop_source idleDerivativeReconcileStop;
    QFuture<void> idleReconcileIndexTask;
    QFuture<void> identityBackfillTask;

    QHash<QString, Scanner::NaturalKey> naturalKeyCache;
};

} // namespace tarvo
