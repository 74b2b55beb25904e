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
// The parts it is made of and the file of each feature are listed at the top of AppState.cpp;
// each operation's contract is written at its definition, in the file of its feature. The setters
// declared here are those whose assignment something must follow; the others are the parts' own.

#include "Concurrency/Generation.h"
#include "Scan/ScanMergeService.h"
#include "State/AppStatePersistenceService.h"
#include "State/AppStateTypes.h"
#include "State/BurstGroups.h"
#include "State/CompareController.h"
#include "State/CullingEdits.h"
#include "State/DerivativeCacheControl.h"
#include "State/DisplayItem.h"
#include "State/ExportRuns.h"
#include "State/FolderSession.h"
#include "State/Navigation.h"
#include "State/PublishedProperties.h"
#include "State/RecentFolders.h"
#include "State/RelinkController.h"
#include "State/StudioHandoff.h"
#include "State/TarvoProgress.h"
#include "State/VisibleOrder.h"

#include <QFuture>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class QSettings;
class QUrl;

namespace tarvo {

namespace PhotoFileActions {
enum class CopyKind;
}
namespace Scanner {
class NaturalKey;
}
class Database;
struct DisplaySection;
class FolderWatcher;
struct FolderWatcherAccess;
class Indexer;
class InteractionMonitor;
struct OrderComputeResult;
struct OrderComputeSnapshot;

class AppState final : public PublishedProperties, public AppStatePersistenceServiceHost {
    Q_OBJECT

public:
    // ------------------------ construction
    // `defaults` holds the "cull.settings." keys; without it settings are neither read nor written.
    AppState(std::shared_ptr<Database> database, std::shared_ptr<QSettings> defaults,
             std::optional<QString> exportLogURL, InteractionMonitor& interactionMonitor,
             FolderSession::Services services = {}, QObject* parent = nullptr);
    ~AppState() override;

    // ------------------------ published properties whose assignment something follows
    const AppliedOrder& applied() const { return order_.applied(); }
    void setSelectionIndex(std::optional<int> value);
    void setFilter(Filter value);
    void setSortSpec(SortSpec value);
    void setBlurThreshold(double value);
    void setPeakingSensitivity(double value);
    void setKeepersOnly(bool value);
    void setStackBursts(bool value);
    void setShowScenes(bool value);
    void setSearchQuery(SearchQuery value);
    void setPeakingDefaultOn(bool value);
    void setHistogramDefaultOn(bool value);
    void setCacheLimitGB(std::int64_t value);
    void setApplied(AppliedOrder value);

    // ------------------------ derived and accessors
    std::optional<Asset> selected() const;
    bool persistenceAvailable() const { return database_ != nullptr; }
    const QHash<QString, int>& assetIndexByID();
    void setSort(SortKey key);
    Scanner::NaturalKey naturalKey(const Asset& asset);
    void invalidateAssetIndex();
    void invalidateDisplayItems();
    void toggleInfo() { setShowInfo(!showInfo_); }
    void toggleAutoAdvance() { setAutoAdvance(!autoAdvance_); }
    void refreshVeskAvailability();
    bool consumePendingSliderRebuild();
    const std::shared_ptr<Database>& database() const { return database_; }
    const std::optional<QString>& exportLogURL() const { return exportLogURL_; }
    Indexer* indexer() const { return indexer_.get(); }
    FolderWatcher& folderWatcher() { return *folderWatcher_; }
    const std::shared_ptr<QSettings>& defaults() const { return defaults_; }

    // ------------------------ the parts the views, the keyboard and the assistant call
    CullingEdits& culling() { return culling_; }
    const CullingEdits& culling() const { return culling_; }
    Navigation& navigation() { return navigation_; }
    const Navigation& navigation() const { return navigation_; }
    CompareController& compareController() { return compareController_; }
    const CompareController& compareController() const { return compareController_; }
    BurstGroups& bursts() { return bursts_; }
    const BurstGroups& bursts() const { return bursts_; }
    RecentFolders& recents() { return recents_; }
    DerivativeCacheControl& derivativeCache() { return derivativeCache_; }
    // The export sheet's counts are ExportCounts'.
    ExportRuns& exports() { return exports_; }
    StudioHandoff& studioHandoff() { return studioHandoff_; }
    RelinkController& relinkController() { return relinkController_; }

    // ------------------------ settings
    std::int64_t cacheLimitBytes() const;
    static std::int64_t cacheLimitBytes(std::int64_t gibibytes);

    // ------------------------ visible order
    // The order on screen, its grid projection's memo, the delayed and the off-thread recompute.
    const VisibleOrder& order() const { return order_; }
    // Re-derives the visible order from the current inputs: off the GUI thread when worthwhile,
    // or before returning.
    void requestOrderRecompute() { applyRequestedOrder(true); }
    void recomputeOrder() { applyRequestedOrder(false); }
    void applyRequestedOrder(bool allowOffMain);
    void publishOffMainOrder(OrderComputeResult result, std::uint64_t generation);
    void cancelOffMainOrderCompute();
    void applySortKey(SortKey key);
    void applySortAscending(bool ascending);
    OrderComputeSnapshot makeOrderComputeSnapshot() const;
    bool orderIsInvariantToIndexing(const OrderInputs& inputs) const;
    void updateOrderForSingleTarvoEdit(const QString& assetID);
    // After an edit that changed several photos: patched in place or computed again.
    void updateOrderForCullingEdits(const QStringList& ids);

    // ------------------------ display projection
    // Absent tables of the order's memo are rebuilt on read.
    const QList<DisplayItem>& displayItems();
    const OrderIndex& orderIndexByID();
    const OrderIndex& displayIndexByAssetID();

    // ------------------------ opening and closing a folder
    void open(const QString& folder);
    bool openShootFolder(const QUrl& url);
    QFuture<void> waitForScan();
    void closeFolder();

    // ------------------------ persistence
    AppStatePersistenceService& persistenceService();
    bool hasPersistenceService() const { return persistenceService_ != nullptr; }
    void persist(const Asset& asset);
    void scheduleResumeWrite();
    void flushResumeWrite();
    bool drainPersistenceBeforeQuit(std::chrono::milliseconds bound);
    std::uint64_t advanceCullingIntent(const QString& assetID);
    void reportPersistenceWriteFailure(const QString& operation, const QString& error) override;
    void markPersistenceWriteFailed() override;

    // ------------------------ the open folder's session (FolderSession)
    // The work that lives and dies with the open folder; a new one at every open and close.
    FolderSession& session() { return *session_; }
    const FolderSession& session() const { return *session_; }
    // Raised by every open, refresh and close: work started under an older value is stale.
    std::uint64_t folderGeneration() const { return folderGeneration_.current(); }
    void abandonLiveCatalog();
    void clearProvisionalFlags(const QList<Asset>& scanned = {});
    QSet<QString> currentIndexingPriorityIDs() const;
    void noteGridDerivativeWritten(const QString& assetID);

    // ------------------------ culling mutations and progress
    Asset mutateAssetForCulling(int position, const std::function<void(Asset&)>& change);
    void withUniqueCullingAssetsBuffer(const std::function<void(QList<Asset>&)>& change);
    void replaceCullingAssets(const QList<std::pair<int, Asset>>& replacements);
    void replaceOrderForCulling(QList<Asset> items);
    void invalidateCullProgressCache() { cullProgressCache.reset(); }
    TarvoProgress currentCullProgress();

    // ------------------------ filters
    void clearFilters();
    bool hasActiveFilter() const;

    // ------------------------ photo file actions and action targets
    bool isValidActionTarget(const std::optional<QString>& id);
    // Why the photo (or, with none given, the open folder's photos) cannot take decisions while
    // the saved ratings are not merged; nothing otherwise, or when it is not in the folder.
    std::optional<QString> decisionsPausedReason(const std::optional<QString>& id = std::nullopt);
    std::optional<QString> photoActionTargetID(const std::optional<QString>& id);
    std::optional<CullingPersistenceOutcome> ineligibleCullingOutcome(const QStringList& ids);
    std::optional<QString> photoFileURL(const std::optional<QString>& id);
    void revealPhotoInFinder(const std::optional<QString>& id);
    void copyPhotoText(const std::optional<QString>& id, PhotoFileActions::CopyKind kind);

    // ------------------------ scene sections
    QList<DisplaySection> displaySections();
    void jumpToScene(int delta);
    void toggleShowScenes() { setShowScenes(!showScenes_); }

    // ------------------------ prefetch windows and loupe neighbours
    QList<Asset> gridPrefetchAssets(int ahead, int behind);
    QList<Asset> loupeNeighborAssets();

    // ------------------------ synthetic shoots (benchmark mode, measurements, tests)
    // Shows `assets` as the folder's photos without a scan or the catalogue.
    void showPhotos(QList<Asset> assets, const std::optional<QString>& folder,
                    bool assetsKnownNaturalOrdered = false);
    // Gives the photo list and the visible order buffers of their own, so that a measured edit
    // does not pay for copying a buffer it shares.
    void unshareCullingBuffers();

    // ------------------------ plain stored state
    // Read and written by the feature files on the GUI thread.
    std::optional<QHash<QString, int>> assetIndexByIDCache;
    // The banner's cause in the feedback badge's words while the saved ratings are not merged.
    QString ratingsMergeFailureNotice;
    std::optional<TarvoProgress> cullProgressCache;
    QHash<QString, std::uint64_t> cullingIntentVersionByID;

private:
    // Shoots of at least this many photos compute their order off the GUI thread.
    static constexpr int offMainOrderMinimumCount = 1000;
    void loadSettings();
    void rescheduleIfRequestedOrderDiffers();
    QList<Asset> takeUniqueOrderBuffer();
    static std::optional<int> resumeIndex(const QList<Asset>& order, const std::optional<QString>& savedID);
    void persistSettings();
    OrderInputs currentInputs() const;
    void scheduleOrderRecompute();
    bool shouldRecomputeOffMain() const;
    void scheduleOffMainRecompute();
    void installComputed(OrderComputeResult result, const std::optional<QString>& previouslySelectedId);
    void publishOrder(AppliedOrder order, const std::optional<QString>& previouslySelectedId);
    void patchOrderSlotValues(const QList<OrderSlotPatch>& patches);
    void publishOrderAfterSingleStructuralEdit(AppliedOrder order,
                                               const std::optional<QString>& previouslySelectedId,
                                               const QString& editedId, std::optional<int> removedIndex,
                                               std::optional<int> insertedIndex);
    void reanchorSelectionAfterOrderChange(const std::optional<QString>& previouslySelectedId,
                                           const OrderIndex& idToIndex, int orderCount);
    bool assetMatchesAppliedSearch(const Asset& asset) const;
    void setPersistenceWriteFailed(bool value);
    bool passesAppliedInputs(const Asset& asset) const;
    void adjustCullProgressCache(const Asset& before, const Asset& after, qsizetype total);
    class SessionHost;
    void startFolderSession(const std::optional<QString>& folder);

    const std::shared_ptr<Database> database_;
    const std::optional<QString> exportLogURL_;
    std::unique_ptr<FolderWatcher> folderWatcher_;
    std::unique_ptr<Indexer> indexer_;
    const std::shared_ptr<QSettings> defaults_;
    InteractionMonitor& interactionMonitor_;
    bool isLoadingSettings_ = false;
    std::unique_ptr<AppStatePersistenceService> persistenceService_;
    const FolderSession::Services services_;
    const ScanMergeService scanMergeService_;
    std::shared_ptr<FolderWatcherAccess> folderWatcherAccess_;
    std::stop_source openWorkStop_;
    Generation folderGeneration_;
    const std::unique_ptr<SessionHost> sessionHost_;
    const FolderSession::Environment folderEnvironment_;
    std::unique_ptr<FolderSession> session_;
    VisibleOrder order_;
    CullingEdits culling_;
    Navigation navigation_;
    BurstGroups bursts_;
    RecentFolders recents_;
    StudioHandoff studioHandoff_;
    ExportRuns exports_;
    CompareController compareController_;
    DerivativeCacheControl derivativeCache_;
    // Last, so that its workers are waited for before anything else goes.
    RelinkController relinkController_;
};

} // namespace tarvo