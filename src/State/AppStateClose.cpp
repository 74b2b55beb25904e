// Closing the open folder: back to the open screen. The pending resume point reaches the
// catalogue while the folder and cursor still describe the folder being closed; then the folder's
// session ends, which stops every piece of its work, and the published state returns to its
// empty values. Work already running finishes against a raised generation and publishes nothing.
// Opening a folder starts its session the same way.

#include "Imaging/LoupePreviewCache.h"
#include "Imaging/ThumbnailCache.h"
#include "State/AppState.h"
#include "State/AppStateFolderHost.h"
#include "State/OrderComputer.h"

#include <QTimer>

namespace tarvo {

// Back to the open screen: the resume point is written first, then the folder's work is
// stopped and every folder-bound member emptied. Harmless with no folder open.
void AppState::closeFolder()
{
    flushResumeWrite();
    startFolderSession(std::nullopt);
    recents_.loadRecentFolders();
}

// Ends the folder's session and starts the next one, for `folder` or for none, with the
// published state emptied; opening and closing both go through here.
void AppState::startFolderSession(const std::optional<QString>& folder)
{
    folderWatcher_->stop();
    // The previous session's work stops as it goes; what of it still arrives finds a later
    // generation.
    folderGeneration_.bump();
    session_ = std::make_unique<FolderSession>(*sessionHost_, folderEnvironment_);
    relinkController_.setConfirmedRelinkOffer(std::nullopt);

    setIndexProgress(std::nullopt);
    abandonLiveCatalog();
    setGridDerivativeEpoch({});
    LoupePreviewCache::shared().clear();
    if (folder)
        ThumbnailCache::shared().clear();
    else // nothing shows the grid's images any more: they are dropped on a later turn
        QTimer::singleShot(0, this, [] { ThumbnailCache::shared().clear(); });
    setGroups({});
    setKeeperIDs({});
    setExpandedBurstIDs({});
    setIsSearchPresented(false);
    invalidateDisplayItems();
    if (!folder)
        setIsScanning(false);
    setFolder(folder);
    setView(ViewMode::grid);
    if (folder)
        refreshVeskAvailability();
    setCompare(std::nullopt);
    setAssets({});
    invalidateAssetIndex();
    setSelectionIndex(std::nullopt);
    navigation_.setLastSelectedID(std::nullopt);
    culling_.history().clear();
    setOpenError(std::nullopt);
    setOpenErrorURL(std::nullopt);
    setFolderNotice(std::nullopt);
    setRelinkOffer(std::nullopt);
    setMissingPhotoDecisions(0);
    setRatingsMergeFailed(false);
    ratingsMergeFailureNotice.clear();
    if (folder)
        setIsScanning(true);
    order_.setAssetsKnownNaturalOrdered(false);
    order_.setNaturalRanks(nullptr); // holds the closed folder's paths
}

} // namespace tarvo
