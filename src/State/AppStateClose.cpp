// Closing the open folder: back to the open screen. The pending resume point reaches the
// catalogue while the folder and cursor still describe the folder being closed; then every piece
// of the folder's work is stopped, its caches emptied and each folder-bound member returned to
// its empty value. Work already running finishes against a raised generation and publishes
// nothing.

#include "State/AppState.h"
#include "State/LoupePreviewCache.h"
#include "State/ThumbnailCache.h"

#include <QTimer>

namespace tarvo {

void AppState::closeFolder()
{
    flushResumeWrite();
    folderWatcher_->stop();

    indexTask.cancel();
    indexTask = QFuture<void>();
    cancelGridBackfill();
    cancelIdleDerivativeReconcile();
    identityBackfillTask.cancel();
    identityBackfillTask = QFuture<void>();
    cancelRefreshDebounce();
    refreshInFlight = false;
    refreshPending = false;
    identityTransientRetryConsumed = false;

    ++indexGeneration;
    setIndexProgress(std::nullopt);
    indexFlushTimer.cancel();
    indexedBuffer.clear();
    progressPublishTimer.cancel();
    abandonLiveCatalog();

    naturalKeyCache.clear();
    setGridDerivativeEpoch({});
    LoupePreviewCache::shared().clear();
    // Not waited for: the grid's images are dropped on a later turn.
    QTimer::singleShot(0, this, [] { ThumbnailCache::shared().clear(); });

    latestProgress.reset();
    setIsScanning(false);
    setFolder(std::nullopt);
    setCompare(std::nullopt);
    setAssets({});
    invalidateAssetIndex();
    setSelectionIndex(std::nullopt);
    lastSelectedID.reset();
    setUndoStack({});
    setRedoStack({});
    setOpenError(std::nullopt);
    setOpenErrorURL(std::nullopt);
    setRelinkOffer(std::nullopt);
    confirmedRelinkOffer.reset();
    setRatingsMergeFailed(false);
    setView(ViewMode::grid);
    setGroups({});
    setKeeperIDs({});
    setExpandedBurstIDs({});
    setIsSearchPresented(false);
    invalidateDisplayItems();
    loadRecentFolders();
}

} // namespace tarvo
