#pragma once
// The central state: everything the window shows and everything the application knows about the
// open shoot. Every view observes it, the keyboard and the assistant tools change it.
//
// A QObject on the GUI thread. Each published property has a getter, a setter and a change
// signal; the signal fires after every assignment, also of an equal value, and whatever must
// follow an assignment (persisting the settings, re-deriving the order, collapsing the selection
// ...) runs inside the setter, so it happens on every assignment path. The one member callable
// from any thread is reportPersistenceWriteFailure.
//
// One class split by feature: AppState.cpp (construction and accessors), AppStateProperties.cpp
// (setters and their observers), AppStateSettings.cpp, AppStateOrder.cpp (recomputing the order),
// AppStateOrderPublication.cpp (publishing and patching it), AppStateDisplay.cpp (grid tiles),
// AppStateScenes.cpp, AppStateRecents.cpp, AppStatePersistence.cpp, AppStateCache.cpp.

#include "Concurrency/Generation.h"
#include "Export/ExportSummary.h"
#include "Export/ExportTasks.h"
#include "Export/XmpExportCopy.h"
#include "Identity/IdentityScanMergeSteps.h"
#include "Identity/IdentityShadowBackfill.h"
#include "Indexer/Grouping.h"
#include "Indexer/IndexProgress.h"
#include "Model/Asset.h"
#include "Model/Filter.h"
#include "Model/NaturalKey.h"
#include "Model/SortSpec.h"
#include "Model/ViewMode.h"
#include "Scan/ScanMergeService.h"
#include "State/AppStatePersistenceService.h"
#include "State/AppStateTypes.h"
#include "State/CompareState.h"
#include "State/CullingMCPStage.h"
#include "State/DerivativePresence.h"
#include "State/DisplayItem.h"
#include "State/DisplayPosition.h"
#include "State/DisplaySection.h"
#include "State/FolderRefresh.h"
#include "State/FolderSession.h"
#include "State/FolderWatcher.h"
#include "State/GroupsWriteBatch.h"
#include "State/InactiveRelinkWork.h"
#include "State/IndexingPlan.h"
#include "State/MainQueueWorkItem.h"
#include "State/OrderComputer.h"
#include "State/OrderInputs.h"
#include "State/OrphanReport.h"
#include "State/PhotoFileActions.h"
#include "State/PreparedCullingEdits.h"
#include "State/PreparedGroups.h"
#include "State/RecentFoldersSubstore.h"
#include "State/RefreshInvalidationEffects.h"
#include "State/StateTask.h"
#include "State/StudioHandoff.h"
#include "State/TarvoFeedback.h"
#include "State/TarvoProgress.h"
#include "State/TarvoSnapshot.h"
#include "State/UndoStep.h"
#include "Store/CacheMaintenance.h"
#include "Store/DerivativeKind.h"
#include "Store/IdentityTypes.h"
#include "Store/RecentFolder.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSettings>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace tarvo {

class CacheMaintenanceFlightBox;
class Database;
class Indexer;
class InteractionMonitor;

class AppState final : public QObject, public AppStatePersistenceServiceHost {
    Q_OBJECT

public:
    static constexpr double defaultBlurThreshold = 30;
    static constexpr std::int64_t defaultCacheLimitGB = 20;
    static constexpr int orderRecomputeDelayMs = 50;
    static constexpr int undoLimitSteps = 300;

    // ------------------------ construction

    // `defaults` holds the "cull.settings." keys; without it settings are neither read nor written.
    AppState(std::shared_ptr<Database> database, std::shared_ptr<QSettings> defaults,
             std::optional<QString> exportLogURL, InteractionMonitor& interactionMonitor,
             FolderSession::Services services = {}, QObject* parent = nullptr);
    ~AppState() override;

    // ------------------------ published properties

    const QList<Asset>& assets() const { return assets_; }
    void setAssets(QList<Asset> value);
    const std::optional<QString>& folder() const { return folder_; }
    void setFolder(std::optional<QString> value);
    const QList<RecentFolder>& recentFolders() const { return recentFolders_; }
    void setRecentFolders(QList<RecentFolder> value);
    ViewMode view() const { return view_; }
    void setView(ViewMode value);
    std::optional<int> selectionIndex() const { return selectionIndex_; }
    void setSelectionIndex(std::optional<int> value);
    const QSet<QString>& selectedIDs() const { return selectedIDs_; }
    void setSelectedIDs(QSet<QString> value);
    const Filter& filter() const { return filter_; }
    void setFilter(Filter value);
    const SortSpec& sortSpec() const { return sortSpec_; }
    void setSortSpec(SortSpec value);
    bool showInfo() const { return showInfo_; }
    void setShowInfo(bool value);
    bool autoAdvance() const { return autoAdvance_; }
    void setAutoAdvance(bool value);
    int gridColumnCount() const { return gridColumnCount_; }
    void setGridColumnCount(int value);
    double blurThreshold() const { return blurThreshold_; }
    void setBlurThreshold(double value);
    double peakingSensitivity() const { return peakingSensitivity_; }
    void setPeakingSensitivity(double value);
    bool keepersOnly() const { return keepersOnly_; }
    void setKeepersOnly(bool value);
    bool stackBursts() const { return stackBursts_; }
    void setStackBursts(bool value);
    bool showScenes() const { return showScenes_; }
    void setShowScenes(bool value);
    const SearchQuery& searchQuery() const { return searchQuery_; }
    void setSearchQuery(SearchQuery value);
    bool isSearchPresented() const { return isSearchPresented_; }
    void setIsSearchPresented(bool value);
    const QSet<QString>& expandedBurstIDs() const { return expandedBurstIDs_; }
    void setExpandedBurstIDs(QSet<QString> value);
    bool peakingDefaultOn() const { return peakingDefaultOn_; }
    void setPeakingDefaultOn(bool value);
    bool histogramDefaultOn() const { return histogramDefaultOn_; }
    void setHistogramDefaultOn(bool value);
    std::int64_t cacheLimitGB() const { return cacheLimitGB_; }
    void setCacheLimitGB(std::int64_t value);
    const QList<BurstGroup>& groups() const { return groups_; }
    void setGroups(QList<BurstGroup> value);
    const QSet<QString>& keeperIDs() const { return keeperIDs_; }
    void setKeeperIDs(QSet<QString> value);
    const std::optional<IndexProgress>& indexProgress() const { return indexProgress_; }
    void setIndexProgress(std::optional<IndexProgress> value);
    bool isScanning() const { return isScanning_; }
    void setIsScanning(bool value);
    bool veskAvailableCached() const { return veskAvailableCached_; }
    void setVeskAvailableCached(bool value);
    const std::optional<QString>& openError() const { return openError_; }
    void setOpenError(std::optional<QString> value);
    const std::optional<QString>& openErrorURL() const { return openErrorURL_; }
    void setOpenErrorURL(std::optional<QString> value);
    const std::optional<IdentityRelinkOffer>& relinkOffer() const { return relinkOffer_; }
    void setRelinkOffer(std::optional<IdentityRelinkOffer> value);
    const QList<IdentityInactiveRelinkCandidate>& inactiveRelinkCandidates() const
    {
        return inactiveRelinkCandidates_;
    }
    void setInactiveRelinkCandidates(QList<IdentityInactiveRelinkCandidate> value);
    const std::optional<QString>& inactiveRelinkSelectedURL() const { return inactiveRelinkSelectedURL_; }
    void setInactiveRelinkSelectedURL(std::optional<QString> value);
    const std::optional<QString>& inactiveRelinkError() const { return inactiveRelinkError_; }
    void setInactiveRelinkError(std::optional<QString> value);
    bool inactiveRelinkBusy() const { return inactiveRelinkBusy_; }
    void setInactiveRelinkBusy(bool value);
    // Why relinking is paused (the identity circuit breaker is open), as the relink sheet explains
    // it; absent while the breaker is closed or not yet read.
    const std::optional<QString>& identityChecksPausedReason() const { return identityChecksPausedReason_; }
    void setIdentityChecksPausedReason(std::optional<QString> value);
    bool ratingsMergeFailed() const { return ratingsMergeFailed_; }
    void setRatingsMergeFailed(bool value);
    const AppliedOrder& applied() const { return applied_; }
    void setApplied(AppliedOrder value);
    bool persistenceWriteFailed() const { return persistenceWriteFailed_; }
    const QHash<QString, std::uint64_t>& gridDerivativeEpoch() const { return gridDerivativeEpoch_; }
    void setGridDerivativeEpoch(QHash<QString, std::uint64_t> value);
    const std::optional<StudioFeedback>& studioFeedback() const { return studioFeedback_; }
    void setStudioFeedback(std::optional<StudioFeedback> value);
    const std::optional<CompareNotice>& compareNotice() const { return compareNotice_; }
    void setCompareNotice(std::optional<CompareNotice> value);
    const QList<UndoStep>& undoStack() const { return undoStack_; }
    void setUndoStack(QList<UndoStep> value);
    const QList<UndoStep>& redoStack() const { return redoStack_; }
    void setRedoStack(QList<UndoStep> value);
    const std::optional<TarvoFeedback>& cullFeedback() const { return cullFeedback_; }
    void setCullFeedback(std::optional<TarvoFeedback> value);
    const std::optional<CompareState>& compare() const { return compare_; }
    void setCompare(std::optional<CompareState> value);

    // ------------------------ derived and accessors

    // The cursor photo: applied().items[selectionIndex] when that position exists.
    std::optional<Asset> selected() const;
    bool persistenceAvailable() const { return database_ != nullptr; }
    // Asset id to its position in assets(); a repeated id maps to its last position.
    const QHash<QString, int>& assetIndexByID();
    const QList<Asset>& displayOrder() const { return applied_.items; }
    SortKey sort() const { return sortSpec_.key; }
    // The same key keeps its direction; a new key starts ascending for capture time and name,
    // descending for rating and sharpness.
    void setSort(SortKey key);
    OrderInputs currentInputs() const;

    void publish(AppliedOrder order) { setApplied(std::move(order)); }
    Scanner::NaturalKey naturalKey(const Asset& asset);
    void invalidateAssetIndex();
    void invalidateDisplayItems();

    void toggleInfo() { setShowInfo(!showInfo_); }
    void toggleAutoAdvance() { setAutoAdvance(!autoAdvance_); }
    void refreshVeskAvailability();
    // The sibling studio application, when it can be found: its desktop entry, else the first
    // candidate that exists.
    static std::optional<QString> veskURL();
    static std::optional<QString> resolveVeskURL(const std::function<std::optional<QString>()>& bundleLookup,
                                                 const QStringList& candidatePaths,
                                                 const std::function<bool(const QString&)>& pathExists);
    // Hands a pending delayed recompute over to an immediate one; true when one was pending.
    bool consumePendingSliderRebuild();

    const std::shared_ptr<Database>& database() const { return database_; }
    const std::optional<QString>& exportLogURL() const { return exportLogURL_; }
    Indexer* indexer() const { return indexer_.get(); }
    FolderWatcher& folderWatcher() { return *folderWatcher_; }
    InteractionMonitor& interactionMonitor() const { return interactionMonitor_; }
    const std::shared_ptr<QSettings>& defaults() const { return defaults_; }
    bool isLoadingSettings() const { return isLoadingSettings_; }

    // ------------------------ settings

    void loadSettings();
    void persistSettings();
    std::int64_t cacheLimitBytes() const;
    static std::int64_t cacheLimitBytes(std::int64_t gibibytes);
    // Replaces a pending delayed order recompute by one that runs after orderRecomputeDelayMs.
    void scheduleOrderRecompute();
    bool hasPendingOrderRecompute() const { return orderRecomputeTimer_.isActive(); }

    // ------------------------ visible order

    // Shoots of at least this many photos compute their order off the GUI thread.
    static constexpr int offMainOrderMinimumCount = 1000;

    // Re-derives the visible order from the current inputs: off the GUI thread when worthwhile,
    // or before returning.
    void requestOrderRecompute() { applyRequestedOrder(true); }
    void recomputeOrder() { applyRequestedOrder(false); }
    void applyRequestedOrder(bool allowOffMain);
    bool shouldRecomputeOffMain() const;
    void scheduleOffMainRecompute();
    // Installs an off-thread result only while its generation is still the current one.
    void publishOffMainOrder(OrderComputeResult result, std::uint64_t generation);
    // An off-thread computation has started and its result is not yet installed.
    bool orderComputeInFlight() const { return orderComputeInFlight_; }
    // Raised by every computation started and every one stopped.
    std::uint64_t orderComputeGeneration() const { return orderComputeGeneration_.current(); }
    // Stops the computation in flight; its result, should it still arrive, is dropped.
    void cancelOffMainOrderCompute();
    void installComputed(OrderComputeResult result, const std::optional<QString>& previouslySelectedId);
    // After an in-place patch: restarts the computation when the requested inputs are not the
    // applied ones, or when a computation started before the patch is still in flight.
    void rescheduleIfRequestedOrderDiffers();
    void applySortKey(SortKey key);
    void applySortAscending(bool ascending);
    bool sortAscending() const { return sortSpec_.ascending; }
    OrderComputeSnapshot makeOrderComputeSnapshot() const;
    // File-name order, no search, no keepers in force, a filter that filters nothing: analysis
    // results cannot change such an order.
    bool orderIsInvariantToIndexing(const OrderInputs& inputs) const;
    static bool isOrderedBefore(const Asset& a, const Asset& b, const SortSpec& spec)
    {
        return SortComparator::isOrderedBefore(a, b, spec);
    }
    static bool isOrderedBefore(const Asset& a, const Asset& b, const SortSpec& spec,
                                const Scanner::NaturalKey& keyA, const Scanner::NaturalKey& keyB)
    {
        return SortComparator::isOrderedBefore(a, b, spec, keyA, keyB);
    }

    // Publication and in-place patches. Each keeps the cursor, the multi-selection and the
    // anchor on the same photos and the display memo consistent with the new order.
    void publishOrder(AppliedOrder order, const std::optional<QString>& previouslySelectedId);
    // After one photo's decision changed in assets(): patch, move, drop or let in that photo,
    // judged against the inputs of the order on screen; a full computation when it is unknown.
    void updateOrderForSingleTarvoEdit(const QString& assetID);
    void patchOrderSlotValues(const QList<OrderSlotPatch>& patches);
    void publishOrderAfterSingleStructuralEdit(AppliedOrder order,
                                               const std::optional<QString>& previouslySelectedId,
                                               const QString& editedId, std::optional<int> removedIndex,
                                               std::optional<int> insertedIndex);
    void reanchorSelectionAfterOrderChange(const std::optional<QString>& previouslySelectedId,
                                           const QHash<QString, int>& idToIndex, int orderCount);
    bool assetMatchesAppliedSearch(const Asset& asset) const;
    // The visible photos, moved out of the published order (left empty, without a change
    // signal) so the caller edits the only copy; the caller publishes before returning.
    QList<Asset> takeUniqueOrderBuffer();

    // ------------------------ display projection

    // The memo of the grid's projection of the visible order; absent tables are rebuilt on read.
    const DisplayPipelineMemo& displayMemo() const { return displayMemo_; }
    const QList<DisplayItem>& displayItems();
    const QHash<QString, int>& orderIndexByID();
    const QHash<QString, int>& displayIndexByAssetID();
    void applyStructuralTileEdit(const QList<Asset>& order, std::optional<int> removedIndex,
                                 std::optional<int> insertedIndex);

    // ------------------------ search

    void presentSearch() { setIsSearchPresented(true); }
    void dismissSearch() { setIsSearchPresented(false); }
    int shownPhotoCount() const { return static_cast<int>(applied_.items.size()); }

    // ------------------------ recent folders

    RecentFoldersSubstore recentFoldersSubstore() const { return RecentFoldersSubstore{database_}; }
    void loadRecentFolders();
    void openRecentFolder(const RecentFolder& folder);
    void removeRecentFolder(const RecentFolder& folder);
    void open(const QString& folder);
    // Opens the item only when the shoot-folder rule takes it, in its resolved form; false (and no
    // change) otherwise.
    bool openShootFolder(const QUrl& url);
    // Finishes at the first moment no scan is running: at once when none is; cancelled when the
    // state goes away first.
    QFuture<void> waitForScan();

    // ------------------------ persistence

    using CullingPersistenceOutcome = tarvo::CullingPersistenceOutcome;
    AppStatePersistenceService& persistenceService();
    bool hasPersistenceService() const { return persistenceService_ != nullptr; }
    void persist(const Asset& asset);
    void scheduleResumeWrite();
    void flushResumeWrite();
    // Before the process ends: writes the resume point and waits until every queued decision has
    // reached the catalogue, at most `bound`; false when the lane had not finished by then.
    bool drainPersistenceBeforeQuit(std::chrono::milliseconds bound);
    static std::optional<int> resumeIndex(const QList<Asset>& order, const std::optional<QString>& savedID);
    // The photo's new intent version; versions only grow.
    std::uint64_t advanceCullingIntent(const QString& assetID);

    // Any thread: logs the failure once and raises persistenceWriteFailed on the GUI thread.
    void reportPersistenceWriteFailure(const QString& operation, const QString& error) override;
    void markPersistenceWriteFailed() override;

    // ------------------------ indexing needs

    using DerivativePresenceRow = tarvo::DerivativePresenceRow;
    static bool needsIndex(AssetStatus status, bool previewExists, bool thumbExists, bool analysed)
    {
        return DerivativePresence::needsIndex(status, previewExists, thumbExists, analysed);
    }
    // Both run on the thread pool; the reconciliation honours `stop` (DerivativePresence.h).
    static QFuture<QList<Asset>> assetsNeedingIndex(QList<Asset> assets);
    static QFuture<DerivativePresence::Result> reconcileDerivativePresence(QList<DerivativePresenceRow> rows,
                                                                           std::shared_ptr<Database> database,
                                                                           std::stop_token stop = {});

    // ------------------------ opening a folder, indexing and refresh
    // open() itself is declared with the recent folders.

    static constexpr std::uint64_t refreshQuietDebounceNs = 150'000'000;
    static constexpr std::uint64_t refreshMaxWaitNs = 2'000'000'000;
    static constexpr int identityBackfillBatchLimit = 64;
    static constexpr int identityBackfillMaximumAssets = 512;

    // The photos shown from the catalogue's stored rows before the scan, marked provisional.
    void publishOpenSnapshot(const QString& url, QList<Asset> snapshot, std::uint64_t generation);
    // The open's scan and merge, once the watcher gave the lease it is judged against.
    void scanOpenedFolder(const QString& url, std::uint64_t generation,
                          const FolderWatcher::ObservationLease& lease,
                          const std::optional<IdentityRelinkOffer>& confirmedOffer, const StateTaskPtr& task);
    // Recomputes the visible order at once; the first time in an open, measured.
    void publishFirstOpenOrderIfNeeded();
    // Puts the cursor on the saved photo (or the first) without counting as the user's move.
    void restoreResumeSelection(const std::optional<QString>& savedID);
    // Reads the folder's saved resume photo and restores it as the open's resume point.
    void restoreSavedResumePoint(const QString& url);
    // The folder's last path component, as messages name it.
    static QString folderName(const QString& url);
    // Turns the scan outcome of the open `task` into the published state and runs the open's
    // indexing; the future finishes when that run has ended.
    QFuture<void> finishOpen(const QString& url, ScanMergeService::ScanMergeResult outcome,
                             std::uint64_t generation, const StateTaskPtr& task);

    // The visible order empties at once and no computation for the old photos can still publish.
    void abandonLiveCatalog();
    // The stored rows shown before the scan are confirmed as they are.
    void clearProvisionalFlags();
    // Removes every edit of the given photos from both stacks; steps left empty go.
    void pruneUndoHistory(const QSet<QString>& removedIDs);

    // The cursor photo, the 48 after it and the 12 before it in the visible order, and the
    // multi-selection.
    QSet<QString> currentIndexingPriorityIDs() const;
    // One indexing run of the open folder, then grouping, the cache limit, the grid back-fill and
    // the idle reconcile. It stops, publishing nothing more, once `task` is cancelled or the
    // folder's generation changes; without a task only the generation stops it. The future
    // finishes when the run has ended.
    QFuture<void> runIndexingPrepared(IndexingPlan::IndexingWork work,
                                      std::optional<QFuture<void>> task = std::nullopt);
    void applyIndexed(const Asset& asset);
    void flushIndexed();
    void schedulePublishProgress();
    // Puts the changed photos into the visible order in their places (an order that indexing
    // cannot change); every position in `idToAssetIndex` lies within `assets`.
    void patchOrderValues(const QList<Asset>& assets, const QHash<QString, int>& idToAssetIndex,
                          const QList<Asset>& changed);

    // What the folder watcher's change reports start: a refresh after a quiet period.
    void refreshFolder();
    void cancelRefreshDebounce();
    void startRefreshScanImmediately();
    void scheduleDebouncedRefresh();
    // Applies a refresh scan's outcome, then calls `finish` once its fold and indexing are over.
    void completeRefresh(ScanMergeService::ScanMergeResult result, const QString& url,
                         std::uint64_t generation, const StateTaskPtr& task,
                         const std::function<void()>& finish);
    // The wait before a refresh scan, given when the burst's first report came and now (seconds).
    static std::uint64_t refreshDebounceDelayNs(double firstPendingAt, double now);
    // Invalidates the caches the fold makes stale, then publishes its photos while `url` and
    // `generation` are still current and `task` was not cancelled; true when it published.
    QFuture<bool> applyFoldAndInvalidate(FolderRefresh::Result result, std::uint64_t generation,
                                         const QString& url, RefreshInvalidationEffects effects,
                                         std::optional<QFuture<void>> task);
    // Replaces a running identity back-fill by a new one (with a catalogue, outside benchmarks).
    void scheduleIdentityShadowBackfill();

    // The open folder's work; read-only outside the state.
    const FolderSession& session() const { return *session_; }
    // Raised by every open, refresh and close: work started under an older value is stale.
    std::uint64_t folderGeneration() const { return folderGeneration_.current(); }

    // The folder watcher as background scans reach it; detached when the state goes away.
    std::shared_ptr<FolderWatcherAccess> folderWatcherAccess;
    // Requested when the state goes away: the scans and reads of opens and refreshes stop.
    std::stop_source openWorkStop;
    // Called first by the destructor.
    void detachOpenWork();

    // ------------------------ derivative cache

    // Each runs its file-system and catalogue work in the background; the futures finish there.
    QFuture<void> enforceCacheLimit();
    QFuture<CacheMaintenance::Stats> derivativeCacheStats();
    // As derivativeCacheStats, but waits once for a manifest rebuild that is running.
    QFuture<CacheMaintenance::Stats> derivativeCacheStatsSettled();
    // The bytes freed.
    QFuture<std::int64_t> clearDerivativeCache();
    QFuture<OrphanReport> scanOrphanedDerivatives();
    QFuture<OrphanRemoval> deleteOrphanedDerivatives(const OrphanReport& report);
    // The process's eviction flight unless a test gave another.
    CacheMaintenanceFlightBox& cacheFlight();
    void setCacheFlightForTesting(CacheMaintenanceFlightBox* flight) { cacheFlight_ = flight; }

    // ------------------------ grid back-fill and idle reconcile

    // Makes the missing grid-size derivatives of `assets` in the background; each written one
    // drops the photo's thumbnail and bumps its epoch while `generation` is still the folder's.
    void scheduleGrid512Backfill(const QList<Asset>& assets, std::uint64_t generation);
    // The grid reloads a photo's tile when its counter changes.
    void noteGridDerivativeWritten(const QString& assetID);
    // Compares the derivative flags with the cache, corrects the photos whose file is unchanged
    // and indexes what turned out to need it.
    void scheduleIdleDerivativeReconcile(std::uint64_t generation);
    // Each stops its pass (the reconcile also the indexing run it started); opening and closing
    // a folder call both.
    void cancelGridBackfill();
    void cancelIdleDerivativeReconcile();

    // ------------------------ burst groups

    // Starts grouping the current photos; returns at once.
    void loadGroups();
    // Finishes once the groups of the current photos are published (or dropped as stale).
    QFuture<void> loadGroupsAsync();
    static QList<GroupingFrame> groupingProjection(const QList<Asset>& assets);
    // Any thread.
    static PreparedGroups prepareGroups(const QList<GroupingFrame>& frames);
    static PreparedGroups prepareGroups(const QList<Asset>& assets);
    // Publishes a result while `generation` and the folder are still the ones it was made for.
    void publishPreparedGroups(const PreparedGroups& prepared, std::uint64_t generation,
                               const std::optional<QString>& folderAtStart);
    void publishLoadedGroups(const QList<BurstGroup>& groups, std::uint64_t generation,
                             const std::optional<QString>& folderAtStart);
    void toggleStackBursts();
    void toggleBurstExpansion(const QString& groupID);
    // Counts the group writes the state has queued.
    int groupsPersistToken() const { return groupsPersistToken_; }
    // Finishes when every group write queued so far has run (or was dropped).
    QFuture<void> groupsPersistSettled() const { return groupsPersistTask; }

    // ------------------------ culling persistence and assistant staging

    // The confirmed write: committed, unavailable or writeFailed, on the GUI thread. Does not
    // advance the intent version (staging does).
    QFuture<CullingPersistenceOutcome> persistCullingForMCP(const Asset& asset);
    // What is true of the photo as it is before the edit; advances its intent version.
    CullingMCPStage stageCullingMCPIntent(const Asset& asset);
    // The photo's position in assets() while the stage still holds, else nothing.
    std::optional<int> validatedCullingMCPIndex(const CullingMCPStage& stage);

    // ------------------------ culling mutations and progress

    // Each edits assets() in place, without copying the list; positions must lie within it.
    // Returns the photo as now published; keeps the progress counts current.
    Asset mutateAssetForCulling(int position, const std::function<void(Asset&)>& change);
    // The caller keeps the progress counts right.
    void withUniqueCullingAssetsBuffer(const std::function<void(QList<Asset>&)>& change);
    // Keeps the progress counts current; an empty list publishes nothing.
    void replaceCullingAssets(const QList<std::pair<int, Asset>>& replacements);
    // Publishes the visible order with these items under its current inputs.
    void replaceOrderForCulling(QList<Asset> items);
    void invalidateCullProgressCache() { cullProgressCache.reset(); }
    TarvoProgress currentCullProgress();
    TarvoProgress cullProgress() { return currentCullProgress(); }

    // ------------------------ undo history and feedback

    // After an edit: feedback when anything changed or was skipped (a fresh token every time),
    // and an undo step when anything changed; the oldest step beyond the limit goes and the
    // redo stack empties.
    void recordCullingEdit(const CullingEditService::Edit& edit, QList<TarvoEditSnapshot> edits,
                           int skippedCount, bool reanchor);
    // Appends a step, dropping the oldest beyond the limit; the redo stack is left alone.
    void pushUndoStep(UndoStep step);

    // ------------------------ closing a folder

    // Back to the open screen: the resume point is written first, then the folder's work is
    // stopped and every folder-bound member emptied. Harmless with no folder open.
    void closeFolder();
    // Ends the folder's session and starts the next one, for `folder` or for none, with the
    // published state emptied; opening and closing both go through here.
    void startFolderSession(const std::optional<QString>& folder);

    // ------------------------ cursor navigation and multi-selection
    // Called by the grid, the loupe and the keyboard. No move wraps around at either end; with
    // bursts stacked the cursor moves tile by tile, a stack counting once.

    // Cursor to the photo; the multi-selection collapses to it. Nothing when it is not shown.
    void select(const QString& id);
    // A plain click in the grid.
    void selectClicked(const QString& id);
    // Arrow keys: by photos (by tiles under stacking), clamped to the ends; an empty order clears
    // the cursor. byRow multiplies by the grid's column count.
    void move(int delta);
    void moveByRow(int rows);
    // Tab and Shift-Tab: the next or previous undecided tile (a stack by its representative).
    void advanceToUndecided(bool forward);
    // Home and End.
    void selectFirstShown();
    void selectLastShown();
    // Shift with arrows, and Shift-click: the range from the anchor to the target tile; the anchor
    // itself does not move.
    void extendSelection(int delta);
    void extendSelectionByRow(int rows);
    void extendSelectionToID(const QString& id);
    // Ctrl-click: flips the photo's membership and moves the cursor to it.
    void toggleSelection(const QString& id);
    // Every tile's photo (a collapsed stack by its representative); the cursor stays.
    void selectAllShown();
    // Escape: back to the cursor photo alone.
    void clearMultiSelection();
    // Keepers-only off, search and filter back to their defaults.
    void clearFilters();
    bool isDisplayItemActive(const DisplayItem& item);
    bool isDisplayItemSelected(const DisplayItem& item) const { return selectedIDs_.contains(item.asset.id); }
    // Selected photos that have a tile of their own.
    int shownSelectedCount();
    // 1-based position of the cursor among the tiles (under stacking) or the photos shown.
    std::optional<DisplayPosition> displayPosition();
    bool hasActiveFilter() const;
    bool displayItemRepresents(const DisplayItem& item, const QString& assetID) const
    {
        return DisplayProjection::itemRepresents(item, groups_, assetID);
    }
    // Grid input and model events for the grid-input probe; only while the grid is shown.
    void noteGridInput(const QString& id, const QString& detail) const;
    void noteGridModel(const QString& id) const;

    // ------------------------ photo file actions and action targets

    // Not quarantined, in the open folder's catalogue index, and the saved ratings merged.
    bool isValidActionTarget(const std::optional<QString>& id);
    // The identifier when it is a valid action target.
    std::optional<QString> photoActionTargetID(const std::optional<QString>& id);
    // What a confirmed write reports when none of the identifiers may be written; nothing when
    // at least one may.
    std::optional<CullingPersistenceOutcome> ineligibleCullingOutcome(const QStringList& ids);
    // The photo's file path, for a valid action target only.
    std::optional<QString> photoFileURL(const std::optional<QString>& id);
    // Shows the photo's file selected in the file manager; nothing without a valid target.
    void revealPhotoInFinder(const std::optional<QString>& id);
    // Puts the photo's file name or full path on the clipboard; nothing without a valid target.
    void copyPhotoText(const std::optional<QString>& id, PhotoFileActions::CopyKind kind);

    // ------------------------ compare state

    // The two selected photos that have tiles, or a notice saying why not.
    void enterCompare();
    // The cursor photo and the one after it (before it, on the last photo), or a notice.
    void enterCompareFromLoupe();
    // Back to the view compare started from.
    void exitCompare();
    void toggleComparePane();
    void setComparePane(CompareState::Pane pane);
    // The active pane steps through the visible order, skipping the other pane's photo.
    void stepCompareActive(int delta);
    // The photo culling keys act on during compare; nothing when compare is not shown.
    std::optional<QString> compareTarvoKeyTargetID() const;

    // ------------------------ scene sections

    // The grid's sections while scenes are shown; none otherwise.
    QList<DisplaySection> displaySections();
    // "]" and "[": the first photo of the next scene, or back to the start of this one.
    void jumpToScene(int delta);
    void toggleShowScenes() { setShowScenes(!showScenes_); }

    // ------------------------ prefetch windows and loupe neighbours

    // The photos of the tiles around the cursor, in display order.
    QList<Asset> gridPrefetchAssets(int ahead, int behind);
    // The photos after the cursor, nearest first, then the one before it.
    QList<Asset> loupeNeighborAssets();

    // ------------------------ culling edits of a photo or a selection
    // The keyboard, the photo menu, the loupe control bar and the menus. The targets are the active
    // pane's photo while comparing; else the photo the input refers to, or the whole selection in
    // display order when that photo belongs to it (or none is given). Photos that may not be edited
    // are skipped and counted in the feedback.

    // False, and nothing happens at all, when there is no target or the single target may not be
    // edited; true otherwise.
    bool performInputCullingEdit(const CullingEditService::Edit& edit, const std::optional<QString>& primary);
    // One photo; the loupe control bar passes advance false.
    void setRating(std::int64_t rating, const QString& id, bool advance);
    void setPick(Pick pick, const QString& id, bool advance);
    void setLabel(std::optional<LabelColor> label, const QString& id, bool advance);
    void clearCulling(const QString& id);
    // The number of photos whose values changed.
    int applyCullingEdit(const CullingEditService::Edit& edit, const QStringList& ids, bool advance);
    QStringList cullingActionIDs(const std::optional<QString>& primary);
    // The selected photos in display order, then the selected ones the order does not show.
    QStringList orderedSelectionIDs();

    // One edit worked out for its targets, before anything changes.
    PreparedCullingEdits prepareCullingEdits(const CullingEditService::Edit& edit, const QStringList& ids);
    // Publishes the records, queues their writes (persistNow), records feedback and an undo step,
    // then keeps or advances the cursor (one target) or updates the order (several).
    void publishPreparedCullingEdits(const PreparedCullingEdits& prepared, bool persistNow, bool advance);

    // ------------------------ cursor and order after an edit

    // After an edit aimed at one photo, already stored in assets(): the order follows it, and the
    // cursor stays on its photo or, with auto-advance, moves to the next tile (a collapsed burst
    // counting once). Nothing moves the cursor during a compare.
    void finishEdit(const QString& id, bool advance);
    // After an edit that changed several photos: patched in place when every photo keeps its
    // place in a file-name order, else recomputed.
    void updateOrderForCullingEdits(const QStringList& ids);
    // The cursor back on the photo when the order shows it, else kept at its position, clamped.
    void reanchor(const std::optional<QString>& id);

    // ------------------------ undo and redo of culling edits

    // The top step holds an edit of a photo that may be edited now.
    bool canUndo();
    bool canRedo();
    void undo() { playHistory(HistoryPole::before); }
    void redo();
    // Restores the top step's values toward the pole, queues their writes and moves the step to
    // the other stack; no feedback.
    void playHistory(HistoryPole pole);
    void resetTarvoHistory();

    // ------------------------ confirmed culling edits for assistants
    // The assistant's road: each photo is staged, written and awaited, validated against what the
    // user did meanwhile, and only then published. The futures finish on the GUI thread.

    QFuture<ConfirmedCullingEdit> applyCullingEditAndConfirmPersistence(const CullingEditService::Edit& edit,
                                                                        const QStringList& ids, bool advance);
    QFuture<CullingPersistenceOutcome> undoAndConfirmPersistence();
    QFuture<CullingPersistenceOutcome> redoAndConfirmPersistence();
    QFuture<CullingPersistenceOutcome> confirmTopHistory(HistoryPole pole);
    // Nothing to write: unavailable without a catalogue, writeFailed after a lost write, else notNeeded.
    CullingPersistenceOutcome confirmedNoOpPersistenceOutcome() const;
    // After a photo's confirmed write no longer validates: writes what the screen shows, so the
    // catalogue agrees with it.
    void writeBackShownDecision(const QString& id);
    // Brings order and cursor up to date after a replayed step.
    void publishHistoryStep(const UndoStep& step);

    // ------------------------ the whole-folder relink offer's banner

    // An offer is pending, the catalogue is open and no decision write has failed.
    bool isRelinkOfferActionable() const;
    // Forgets the pending offer.
    void dismissRelinkOffer();
    // When actionable and a folder is open: keeps the offer as the confirmed one and opens the
    // folder again, which takes the offer over and applies it.
    void confirmRelinkOffer();

    // ------------------------ the manual relink sheet (AppStateInactiveRelink.cpp)

    // Observes the chosen file twice, then looks for the inactive photos it matches exactly, both
    // on a worker; only the newest inspection publishes.
    void inspectInactiveRelinkFile(const QString& url);
    // With one candidate and a chosen file: observes the file again and relinks the candidate on a
    // worker once it still matches; on success closes the sheet, empties it and reopens the folder.
    void confirmInactiveRelink();
    // Empties the sheet; work still on its way publishes nothing.
    void resetInactiveRelink();
    std::uint64_t inactiveRelinkGeneration() const { return inactiveRelinkWork_.generation->current(); }
    // The workers' answers, installed only while their generation is the current one.
    void publishInactiveRelinkInspection(InactiveRelinkInspection result);
    void publishInactiveRelinkConfirmation(InactiveRelinkConfirmation result);
    // Reads the identity circuit breaker and why it opened, on a worker; resetIdentityChecks closes
    // it (and journals that), only ever on the user's word.
    void refreshIdentityChecksPause();
    void resetIdentityChecks();

    // ------------------------ export: sidecars, copies and progress counts

    using CopySummary = tarvo::CopySummary;
    using ExportProgress = ExportTasks::OnProgress;
    // Writes every decided photo's sidecar, applies the removals we own and, with `copyBuckets`,
    // fills Selects and Rejects, in the background over a snapshot taken now. `onProgress` runs on
    // the GUI thread at most every 75 ms and once more at the end, before the future finishes.
    // Without a folder: an empty summary at once and no progress. One export or copy runs at a
    // time; a later one waits for the one before. Stopping `cancel` stops it early (what is done
    // is still saved and logged).
    QFuture<ExportSummary> runExport(bool writeSidecars, bool copyBuckets, ExportProgress onProgress,
                                     std::stop_token cancel = {});
    // Copies the selects (and with `includeRejects` the rejects) flat into `destination` with a
    // receipt, in the background; progress as runExport. Never stops early.
    QFuture<CopySummary> copySelects(const QString& destination, bool includeRejects,
                                     ExportProgress onProgress);
    // Counted afresh over assets() at every call: photos that get a sidecar (a rating other than 0,
    // a label or a flag), selects (rated 1 or more, or picked) and rejects (reject flag). A rated
    // reject counts as both.
    int ratedOrLabeledCount() const;
    int selectsCount() const;
    int rejectsCount() const;

    // ------------------------ studio hand-off (what the export sheet needs)

    // Looked for afresh at every call.
    bool veskAvailable() const { return veskURL().has_value(); }
    // Hands the photos the grid shows (one per tile, errors left out) to the studio application,
    // selecting `select` when it is among them, else the first.
    void editShownInStudio(const std::optional<QString>& select);
    // One hand-off: writes the request on the hand-off worker, then queues the studio's launch;
    // the outcome arrives later in studioFeedback. Nothing happens for no files.
    void sendToStudio(const QStringList& files, const std::optional<QString>& select);
    // The studio application's product page.
    static QString veskProductURL();

    // ------------------------ studio hand-off from the photo menu

    // The photo's file, selected, when the photo is in the folder.
    void editInStudio(const QString& id);
    // The selected photos that have tiles, in display order, errors left out; the cursor photo is
    // the one selected when it is among them.
    void editSelectedInStudio();

    // ------------------------ test loaders

    // Without scanning or the catalogue: sets the folder when given, installs the photos,
    // computes the visible order at once and selects its first photo.
    void loadForTesting(QList<Asset> assets, const std::optional<QString>& folder);
    // Gives the photo list and the visible order buffers of their own.
    void ensureUniqueCullingBuffersForTesting();

    // ------------------------ plain stored state
    // Read and written by the feature files on the GUI thread.

    std::optional<QString> selectionAnchorID;
    bool suppressSelectionCollapse = false;
    std::optional<QString> lastSelectedID;
    bool suppressGridScrollFollow = false;
    QFuture<void> orderComputeTask;
    std::stop_source orderComputeStop;
    std::optional<QHash<QString, int>> assetIndexByIDCache;
    const ScanMergeService scanMergeService{std::make_shared<IdentityScanMergeSteps>()};
    const SelectionTransitionService selectionTransitionService{};
    const CullingEditService cullingEditService{};
    QFuture<void> groupsPersistTask;
    std::optional<IdentityRelinkOffer> confirmedRelinkOffer;
    bool assetsKnownNaturalOrdered = false;
    std::optional<TarvoProgress> cullProgressCache;
    QHash<QString, std::uint64_t> cullingIntentVersionByID;
    StudioLaunchReducer studioLaunchState;
    StudioHandoff studioHandoff;
    const int undoLimit = undoLimitSteps;
    // Group updates not yet taken by a write; a newer update of a photo replaces an older one.
    GroupsWriteBatch groupsPersistPending;
    bool groupsPersistWriting = false;
    bool groupsPersistCheckPosted = false;

Q_SIGNALS:
    void assetsChanged();
    void folderChanged();
    void recentFoldersChanged();
    void viewChanged();
    void selectionIndexChanged();
    void selectedIDsChanged();
    void filterChanged();
    void sortSpecChanged();
    void showInfoChanged();
    void autoAdvanceChanged();
    void gridColumnCountChanged();
    void blurThresholdChanged();
    void peakingSensitivityChanged();
    void keepersOnlyChanged();
    void stackBurstsChanged();
    void showScenesChanged();
    void searchQueryChanged();
    void isSearchPresentedChanged();
    void expandedBurstIDsChanged();
    void peakingDefaultOnChanged();
    void histogramDefaultOnChanged();
    void cacheLimitGBChanged();
    void groupsChanged();
    void keeperIDsChanged();
    void indexProgressChanged();
    void isScanningChanged();
    void veskAvailableCachedChanged();
    void openErrorChanged();
    void openErrorURLChanged();
    void relinkOfferChanged();
    void inactiveRelinkCandidatesChanged();
    void inactiveRelinkSelectedURLChanged();
    void inactiveRelinkErrorChanged();
    void inactiveRelinkBusyChanged();
    void identityChecksPausedReasonChanged();
    void ratingsMergeFailedChanged();
    void appliedChanged();
    void persistenceWriteFailedChanged();
    void gridDerivativeEpochChanged();
    void studioFeedbackChanged();
    void compareNoticeChanged();
    void undoStackChanged();
    void redoStackChanged();
    void cullFeedbackChanged();
    void compareChanged();

private:
    template <class T> void assign(T& field, T value, void (AppState::*changed)());
    void setPersistenceWriteFailed(bool value);
    void startCacheLimitEnforcement();
    // Navigation: the first tile that shows a photo or stands for it; moves and range
    // extensions by any number of positions.
    std::optional<int> tileHolding(const QString& assetID);
    void moveBy(std::int64_t delta);
    void extendSelectionBy(std::int64_t delta);
    void extendSelectionToPhoto(const QString& targetID);
    // Compare: a refusal notice with a fresh token; the start of a compare of two photos.
    void postCompareNotice(const QString& message);
    void startCompare(const QString& leftID, const QString& rightID);
    // Culling edits: whether the photo still shows where the order on screen keeps it.
    bool passesAppliedInputs(const Asset& asset) const;
    // Undo and redo: the pole's values of a step into the photos, with their writes queued.
    void applyHistory(const UndoStep& step, HistoryPole pole);
    // Culling mutations: moves the progress counts from `before` to `after`; `total` photos.
    void adjustCullProgressCache(const Asset& before, const Asset& after, qsizetype total);
    // Idle reconcile: publishes the corrected flags while `generation` is still the folder's.
    void applyIdleDerivativeReconcile(const QList<DerivativePresenceRow>& snapshot,
                                      const DerivativePresence::Result& result, std::uint64_t generation);
    void startIdleReconcileIndexing();
    // Burst groups: queues the catalogue write of the photos whose group changed.
    void enqueueGroupsPersist(const QList<GroupsWriteBatch::Update>& updates, std::uint64_t generation,
                              const std::optional<QString>& folderAtStart);
    void startGroupsPersistWrite();

    QList<Asset> assets_;
    std::optional<QString> folder_;
    QList<RecentFolder> recentFolders_;
    ViewMode view_ = ViewMode::grid;
    std::optional<int> selectionIndex_;
    QSet<QString> selectedIDs_;
    Filter filter_;
    SortSpec sortSpec_{SortKey::filename, true};
    bool showInfo_ = false;
    bool autoAdvance_ = true;
    int gridColumnCount_ = 1;
    double blurThreshold_ = defaultBlurThreshold;
    double peakingSensitivity_ = 0.5;
    bool keepersOnly_ = false;
    bool stackBursts_ = false;
    bool showScenes_ = false;
    SearchQuery searchQuery_;
    bool isSearchPresented_ = false;
    QSet<QString> expandedBurstIDs_;
    bool peakingDefaultOn_ = false;
    bool histogramDefaultOn_ = false;
    std::int64_t cacheLimitGB_ = defaultCacheLimitGB;
    QList<BurstGroup> groups_;
    QSet<QString> keeperIDs_;
    std::optional<IndexProgress> indexProgress_;
    bool isScanning_ = false;
    bool veskAvailableCached_ = false;
    std::optional<QString> openError_;
    std::optional<QString> openErrorURL_;
    std::optional<IdentityRelinkOffer> relinkOffer_;
    QList<IdentityInactiveRelinkCandidate> inactiveRelinkCandidates_;
    std::optional<QString> inactiveRelinkSelectedURL_;
    std::optional<QString> inactiveRelinkError_;
    bool inactiveRelinkBusy_ = false;
    std::optional<QString> identityChecksPausedReason_;
    bool ratingsMergeFailed_ = false;
    AppliedOrder applied_;
    bool persistenceWriteFailed_ = false;
    QHash<QString, std::uint64_t> gridDerivativeEpoch_;
    std::optional<StudioFeedback> studioFeedback_;
    std::optional<CompareNotice> compareNotice_;
    QList<UndoStep> undoStack_;
    QList<UndoStep> redoStack_;
    std::optional<TarvoFeedback> cullFeedback_;
    std::optional<CompareState> compare_;

    const std::shared_ptr<Database> database_;
    const std::optional<QString> exportLogURL_;
    std::unique_ptr<FolderWatcher> folderWatcher_;
    std::unique_ptr<Indexer> indexer_;
    const std::shared_ptr<QSettings> defaults_;
    InteractionMonitor& interactionMonitor_;
    bool isLoadingSettings_ = false;
    QTimer orderRecomputeTimer_;
    std::unique_ptr<AppStatePersistenceService> persistenceService_;
    const FolderSession::Services services_;
    Generation folderGeneration_;
    std::unique_ptr<FolderSession> session_;
    CacheMaintenanceFlightBox* cacheFlight_ = nullptr;
    DisplayPipelineMemo displayMemo_;
    Generation orderComputeGeneration_;
    bool orderComputeInFlight_ = false;
    int groupsPersistToken_ = 0;
    // Last, so that its workers are waited for before anything else goes.
    InactiveRelinkWork inactiveRelinkWork_;
};

} // namespace tarvo
