// Construction of the central state and its small accessors.
//
// The central state is a facade over parts of their own, each with its state private: the
// published properties' values, signals and the setters nothing follows (PublishedProperties);
// the visible order's computation, memo and delayed recompute (VisibleOrder); what lives and dies
// with the open folder (FolderSession). It owns and gives out the parts the views, the keyboard
// and the assistant call:
//   CullingEdits*.cpp            the culling edits, their undo and redo, the assistant's edits
//   Navigation.cpp               cursor moves and the multi-selection
//   CompareController.cpp        two-up compare
//   BurstGroups.cpp              burst groups, their writes and their stacks
//   RecentFolders.cpp            the open screen's recent folders
//   DerivativeCacheControl.cpp   the derivative cache
//   ExportRuns.cpp               export and copies
//   StudioHandoff*.cpp           the studio hand-off
//   RelinkController.cpp         the relink banner and the relink sheet of missing photos
// Each operation's contract is written at its definition, in the file of its feature; the
// state's own files:
//   AppState.cpp                 construction and small accessors
//   AppStateProperties.cpp       setters and what follows each assignment
//   AppStateSettings.cpp         the user's settings
//   AppStateOrder.cpp            re-deriving the visible order, the sort menu, the filters
//   AppStateOrderPublication.cpp publishing the order and patching it in place
//   AppStateOrderEdits.cpp       the visible order after edits of several photos
//   AppStateDisplay.cpp          the grid's tiles and index maps
//   AppStateScenes.cpp           scene sections; AppStatePrefetch.cpp decode-ahead windows
//   AppStateExternalOpen.cpp     folders opened from outside
//   AppStateOpen.cpp, AppStateOpenLiveCatalog.cpp   opening a folder
//   AppStateFolderHost.cpp       what the folder session publishes (its work: FolderSession*.cpp)
//   AppStateCulling.cpp          in-place culling mutations and progress counts
//   AppStatePersistence.cpp      decision and resume writes and their failures
//   AppStatePhotoActions.cpp     action targets and a photo's file actions
//   AppStateClose.cpp            closing a folder

#include "State/AppState.h"
#include "State/AppStateFolderHost.h"

#include "Concurrency/MainThread.h"
#include "Identity/IdentityScanMergeSteps.h"
#include "Indexer/Indexer.h"
#include "Indexer/InteractionMonitor.h"
#include "Model/NaturalKey.h"
#include "State/OrderComputer.h"
#include "State/StudioLocator.h"
#include "Store/CacheSizeAccounting.h"
#include "Store/Database.h"

#include <QSettings>

namespace tarvo {

AppState::AppState(std::shared_ptr<Database> database, std::shared_ptr<QSettings> defaults,
                   std::optional<QString> exportLogURL, InteractionMonitor& interactionMonitor,
                   FolderSession::Services services, QObject* parent)
    : PublishedProperties(parent), database_(std::move(database)), exportLogURL_(std::move(exportLogURL)),
      folderWatcher_(std::make_unique<FolderWatcher>()), defaults_(std::move(defaults)),
      interactionMonitor_(interactionMonitor), services_(std::move(services)),
      scanMergeService_(std::make_shared<IdentityScanMergeSteps>()),
      sessionHost_(std::make_unique<SessionHost>(*this)),
      folderEnvironment_{.owner = *this,
                         .services = services_,
                         .scanMergeService = scanMergeService_,
                         .database = database_,
                         .indexer = indexer_,
                         .watcher = *folderWatcher_,
                         .watcherAccess = folderWatcherAccess_,
                         .openWorkStop = openWorkStop_,
                         .folderGeneration = folderGeneration_},
      session_(std::make_unique<FolderSession>(*sessionHost_, folderEnvironment_)),
      order_(VisibleOrder::Services{
          .context = this,
          .snapshot = [this] { return makeOrderComputeSnapshot(); },
          .deliver = [this](OrderComputeResult result,
                            std::uint64_t generation) { publishOffMainOrder(std::move(result), generation); },
          .delayedRecompute = [this] { applyRequestedOrder(true); },
      }),
      culling_(*this), navigation_(*this, interactionMonitor), bursts_(*this, database_), recents_(*this),
      studioHandoff_(*this,
                     [this](const QString& message, bool ok) {
                         setStudioFeedback(StudioFeedback{message, ok, QUuid::createUuid()});
                     }),
      exports_(*this), compareController_(*this, interactionMonitor_),
      derivativeCache_(*this, services_.cacheFlight), relinkController_(*this, services_.identityCapture)
{

    // The derivative cache records its manifest in this catalogue, or in none.
    CacheSizeAccounting::setDatabase(database_);
    if (database_) {
        // A wait for another program's lock is shown while it lasts; a report that arrives after
        // the state is gone is dropped.
        database_->setBusyWaitObserver([this](bool waiting) {
            MainThread::post(this, [this, waiting] { setCatalogueInUseElsewhere(waiting); });
        });
        indexer_ = std::make_unique<Indexer>(database_);
        // Writers of derivatives record under the epoch of the last clear; a catalogue whose
        // manifest cannot be read leaves the process's epoch as it was.
        if (const auto stats = database_->cacheManifestStats())
            CacheSizeAccounting::adoptEpoch(stats->clearEpoch);
    }
    loadSettings();
}

AppState::~AppState()
{
    if (database_)
        database_->setBusyWaitObserver({});
    // The open's scans and reads stop, and the back-fill and the reconcile, which hold the
    // session weakly.
    session_->detach();
    // Lane work that is still queued may report to us until the lane has drained.
    if (persistenceService_)
        persistenceService_->hostReference()->clear();
    persistenceService_.reset();
    // The process-wide recorder lets go of the catalogue with us, so its connection closes (and
    // folds its log) when the last work that holds it ends, not whenever the next one is set.
    if (CacheSizeAccounting::database() == database_)
        CacheSizeAccounting::setDatabase(nullptr);
}

// The cursor photo: applied().items[selectionIndex] when that position exists.
std::optional<Asset> AppState::selected() const
{
    if (!selectionIndex_ || *selectionIndex_ < 0 || *selectionIndex_ >= order_.applied().items.size())
        return std::nullopt;
    return order_.applied().items.at(*selectionIndex_);
}

// Asset id to its position in assets(); a repeated id maps to its last position.
const QHash<QString, int>& AppState::assetIndexByID()
{
    if (!assetIndexByIDCache) {
        QHash<QString, int> map;
        map.reserve(assets_.size());
        for (int position = 0; position < assets_.size(); ++position)
            map.insert(assets_.at(position).id, position);
        assetIndexByIDCache = std::move(map);
    }
    return *assetIndexByIDCache;
}

OrderInputs AppState::currentInputs() const
{
    return OrderInputs{filter_, sortSpec_, searchQuery_, keepersOnly_, blurThreshold_};
}

Scanner::NaturalKey AppState::naturalKey(const Asset& asset)
{
    const auto found = session_->naturalKeyCache().constFind(asset.id);
    if (found != session_->naturalKeyCache().cend())
        return found.value();
    Scanner::NaturalKey key(asset.url);
    session_->naturalKeyCache().insert(asset.id, key);
    return key;
}

void AppState::invalidateAssetIndex()
{
    assetIndexByIDCache.reset();
    cullProgressCache.reset();
}

void AppState::invalidateDisplayItems()
{
    order_.memo().forgetAll();
}

void AppState::refreshVeskAvailability()
{
    setVeskAvailableCached(StudioLocator::veskAvailable());
}

} // namespace tarvo
