#pragma once
// What lives and dies with the open folder: the open's scan and merge, the refreshes the folder
// watcher starts, the indexing runs and their buffered results, the grid back-fill, the idle
// reconcile and the identity back-fill, with the flags that pace them. The central state makes a
// new session when a folder opens or closes, so nothing of the previous folder has to be emptied
// by hand: destroying the session stops its work, and whatever of it still arrives finds a later
// generation, or a session that is gone, and is dropped.
//
// The session decides; the central state publishes. Everything the session shows goes through its
// Host, which the central state implements. Continuations of the session's work run on the GUI
// thread with the session as their context, so none runs once it is gone; cancellations are
// delivered to the state, which outlives every session, so background work still stops.
//
// GUI thread only.

#include "Concurrency/Generation.h"
#include "Identity/IdentityLocatorProvider.h"
#include "Identity/IdentityShadowBackfill.h"
#include "Indexer/IndexProgress.h"
#include "Model/Asset.h"
#include "Model/NaturalKey.h"
#include "Scan/ScanMergeService.h"
#include "State/DerivativePresence.h"
#include "State/FolderRefresh.h"
#include "State/FolderWatcher.h"
#include "State/IndexingPlan.h"
#include "State/MainQueueWorkItem.h"
#include "State/RefreshInvalidationEffects.h"
#include "State/StateTask.h"
#include "Store/IdentityTypes.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace tarvo {

class CacheMaintenanceFlightBox;
class Database;
class Indexer;
class PublishedProperties;

class FolderSession final : public QObject {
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
        // The derivative cache's maintenance flight; the process's own when none is given.
        CacheMaintenanceFlightBox* cacheFlight = nullptr;
    };

    // How a scan's merge went, in the words the open screen and the feedback badge use. Each
    // absent member leaves the published value as it is.
    struct MergeOutcome {
        bool failed = false;
        std::optional<std::optional<QString>> openError;
        std::optional<std::optional<QString>> openErrorURL;
        // Why decisions wait; given with every failure.
        std::optional<QString> failureNotice;
        // A merge that went through takes the relink banner down.
        bool clearRelinkOffer = false;
        // The folder's notice from this scan, or none (every outcome sets it).
        std::optional<QString> folderNotice;
    };

    // What the session asks of the central state: reading what is published and publishing what
    // its work found. Called on the GUI thread while the session is the state's current one.
    class Host {
    public:
        virtual const PublishedProperties& published() const = 0;
        // The cursor photo's surroundings and the multi-selection, indexed first.
        virtual QSet<QString> currentIndexingPriorityIDs() const = 0;
        virtual void setIsScanning(bool scanning) = 0;
        virtual void setRelinkOffer(std::optional<IdentityRelinkOffer> offer) = 0;
        virtual void setMissingPhotoDecisions(std::int64_t count) = 0;
        virtual void setIndexProgress(std::optional<IndexProgress> progress) = 0;
        virtual void publishMergeOutcome(const MergeOutcome& outcome) = 0;
        // The folder could not be read: back to the open screen with a retry of `url`.
        virtual void returnToOpenScreen(const QString& error, const QString& url) = 0;
        virtual void reloadRecentFolders() = 0;
        // A scan's photos (or the stored rows before it) become the list, in natural order.
        virtual void publishScannedPhotos(QList<Asset> photos) = 0;
        // A fold of a scan into the photos on screen becomes the list; the natural keys of the
        // photos it removed or moved are made again.
        virtual void publishFold(FolderRefresh::Result fold) = 0;
        // The stored rows shown before the scan are confirmed, but for those `scanned` kept as
        // provisional.
        virtual void confirmProvisionalPhotos(const QList<Asset>& scanned) = 0;
        virtual void pruneUndoHistory(const QSet<QString>& removedIDs) = 0;
        virtual void recomputeOrder() = 0;
        // Puts the cursor on the saved photo (or the first) without counting as the user's move.
        virtual void restoreResumeSelection(const std::optional<QString>& savedID) = 0;
        virtual void flushResumeWrite() = 0;
        // Indexing results, folded into the list keeping the decisions on screen.
        virtual void publishIndexed(const QList<Asset>& batch) = 0;
        // Corrected derivative flags of photos whose files did not change since they were read.
        virtual void publishDerivativeFlags(const QList<DerivativePresenceRow>& rows) = 0;
        virtual void noteGridDerivativeWritten(const QString& assetID) = 0;
        // What follows every indexing run: grouping, and (after a run that indexed) the cache limit.
        virtual void loadGroups() = 0;
        virtual void enforceCacheLimit() = 0;
        // A change report of the watcher, already on the GUI thread.
        virtual void folderChanged() = 0;

    protected:
        ~Host() = default;
    };

    // What the session borrows from the central state, which outlives every session.
    struct Environment {
        // Receives the cancellations of the session's work, and the watcher's reports.
        QObject& owner;
        const Services& services;
        const ScanMergeService& scanMergeService;
        const std::shared_ptr<Database>& database;
        const std::unique_ptr<Indexer>& indexer;
        FolderWatcher& watcher;
        // The watcher as background scans reach it; made by the first open.
        std::shared_ptr<FolderWatcherAccess>& watcherAccess;
        // Requested when the state goes away: the scans and reads of opens and refreshes stop.
        std::stop_source& openWorkStop;
        // Raised by every open, refresh and close: work started under an older value is stale.
        Generation& folderGeneration;
    };

    static constexpr std::uint64_t refreshQuietDebounceNs = 150'000'000;
    static constexpr std::uint64_t refreshMaxWaitNs = 2'000'000'000;
    static constexpr int identityBackfillBatchLimit = 64;
    static constexpr int identityBackfillMaximumAssets = 512;

    // Begins under the folder generation current now; the state raises it first.
    FolderSession(Host& host, const Environment& environment);
    // Stops every piece of the folder's work; results still on their way are dropped.
    ~FolderSession() override;
    FolderSession(const FolderSession&) = delete;
    FolderSession& operator=(const FolderSession&) = delete;

    // ------------------------ opening (FolderSessionOpen.cpp)
    // Shows the stored rows, then scans and merges the folder and publishes the outcome.
    void open(const QString& url, std::optional<IdentityRelinkOffer> confirmedOffer);
    // Recomputes the visible order at once; the first time in an open, measured.
    void publishFirstOpenOrderIfNeeded();
    // The user moved the cursor: the end of the open leaves it where it is.
    void noteSelectionMoved();
    // Stops the open's work for good; called as the state goes away.
    void detach();

    // ------------------------ refreshes (FolderSessionRefresh.cpp)
    // What the watcher's change reports start: a refresh after a quiet period.
    void refreshFolder();
    void startRefreshScanImmediately();
    // The wait before a refresh scan, given when the burst's first report came and now (seconds).
    static std::uint64_t refreshDebounceDelayNs(double firstPendingAt, double now);
    // Invalidates the caches a fold makes stale, then publishes it while `url` and `generation`
    // are current and `task` was not cancelled; true when it published.
    QFuture<bool> applyFoldAndInvalidate(FolderRefresh::Result result, std::uint64_t generation,
                                         const QString& url, RefreshInvalidationEffects effects,
                                         std::optional<QFuture<void>> task);

    // ------------------------ indexing (FolderSessionIndexing.cpp)
    QFuture<void> runIndexingPrepared(IndexingPlan::IndexingWork work,
                                      std::optional<QFuture<void>> task = std::nullopt);

    // ------------------------ back-fills and the idle reconcile (FolderSessionBackfill.cpp)
    void scheduleGrid512Backfill(const QList<Asset>& assets, std::uint64_t generation);
    void cancelGridBackfill();
    void scheduleIdleDerivativeReconcile(std::uint64_t generation);
    void cancelIdleDerivativeReconcile();
    void scheduleIdentityShadowBackfill();

    // ------------------------ what the session's work is doing
    std::uint64_t generation() const { return generation_; }
    // The open's scan and indexing run, or the running refresh's.
    const QFuture<void>& indexTask() const { return indexTask_; }
    bool openIndexInFlight() const { return openIndexInFlight_; }
    const QList<Asset>& indexedBuffer() const { return indexedBuffer_; }
    bool didPublishOpenOrder() const { return didPublishOpenOrder_; }
    bool userAdjustedSelectionSinceOpen() const { return userAdjustedSelectionSinceOpen_; }
    bool refreshPending() const { return refreshPending_; }
    bool refreshInFlight() const { return refreshInFlight_; }
    bool identityTransientRetryConsumed() const { return identityTransientRetryConsumed_; }
    const QFuture<void>& refreshDebounceTask() const { return refreshDebounceTask_; }
    // When the pending debounce wait ends (refresh clock seconds); absent when none is pending.
    const std::optional<double>& refreshDebounceFiresAt() const { return refreshDebounceFiresAt_; }
    const QFuture<void>& gridBackfillTask() const { return gridBackfillTask_; }
    const QFuture<void>& idleDerivativeReconcileTask() const { return idleDerivativeReconcileTask_; }
    const QFuture<void>& idleReconcileIndexTask() const { return idleReconcileIndexTask_; }
    const QFuture<void>& identityBackfillTask() const { return identityBackfillTask_; }
    // The natural sort keys of the folder's photos, made as the order needs them.
    QHash<QString, Scanner::NaturalKey>& naturalKeyCache() { return naturalKeyCache_; }
    const QHash<QString, Scanner::NaturalKey>& naturalKeyCache() const { return naturalKeyCache_; }

    // The folder's last path component, as messages name it.
    static QString folderName(const QString& url);
    // The folder's notice after a scan: the photos it had to leave out, or none.
    static std::optional<QString> folderNotice(const ScanMergeService::ScanMergeResult& outcome,
                                               const QString& url);

private:
    bool isCurrent(std::uint64_t generation) const;
    bool isCurrent(const QString& url, std::uint64_t generation) const;
    void scanOpenedFolder(const QString& url, std::uint64_t generation,
                          const FolderWatcher::ObservationLease& lease,
                          const std::optional<IdentityRelinkOffer>& confirmedOffer, const StateTaskPtr& task);
    void publishOpenSnapshot(const QString& url, QList<Asset> snapshot, std::uint64_t generation);
    void restoreSavedResumePoint(const QString& url);
    QFuture<void> finishOpen(const QString& url, ScanMergeService::ScanMergeResult outcome,
                             std::uint64_t generation, const StateTaskPtr& task);
    bool consumeTransientRetry(const ScanMergeService::ScanMergeResult& outcome);
    // Publishes how many missing photos' decisions wait for files catalogued anew in the folder.
    void countMissingPhotoDecisions(const QString& url, std::uint64_t generation);
    void scheduleDebouncedRefresh();
    void cancelRefreshDebounce();
    void completeRefresh(ScanMergeService::ScanMergeResult result, const QString& url,
                         std::uint64_t generation, const StateTaskPtr& task,
                         const std::function<void()>& finish);
    void applyIndexed(const Asset& asset);
    void flushIndexed();
    void schedulePublishProgress();
    void applyIdleDerivativeReconcile(const QList<DerivativePresenceRow>& snapshot,
                                      const DerivativePresence::Result& result, std::uint64_t generation);
    void startIdleReconcileIndexing();
    IndexingPlan::IndexingWork wholeFolderWork() const;

    Host& host_;
    const Environment environment_;
    const std::uint64_t generation_;

    QFuture<void> indexTask_;
    bool openIndexInFlight_ = false;
    // Indexing results and progress not yet published, and the timers that publish them.
    QList<Asset> indexedBuffer_;
    std::optional<IndexProgress> latestProgress_;
    MainQueueWorkItem indexFlushTimer_;
    MainQueueWorkItem progressPublishTimer_;

    // The open has published its first order; the user moved the cursor since (the resume point
    // restored at the end of the open then stays where the user put it).
    bool didPublishOpenOrder_ = false;
    bool userAdjustedSelectionSinceOpen_ = false;
    std::optional<QString> autoResumeSavedID_;

    // Refreshes started by the folder watcher: one runs at a time, a later report waits.
    bool refreshPending_ = false;
    bool refreshInFlight_ = false;
    bool identityTransientRetryConsumed_ = false;
    QFuture<void> refreshDebounceTask_;
    std::optional<double> refreshFirstPendingAt_;
    std::optional<double> refreshDebounceFiresAt_;

    // Grid back-fill, idle reconcile and the indexing run a reconcile started; identity back-fill.
    QFuture<void> gridBackfillTask_;
    std::stop_source gridBackfillStop_;
    QFuture<void> idleDerivativeReconcileTask_;
    std::stop_source idleDerivativeReconcileStop_;
    QFuture<void> idleReconcileIndexTask_;
    QFuture<void> identityBackfillTask_;

    QHash<QString, Scanner::NaturalKey> naturalKeyCache_;
};

} // namespace tarvo
