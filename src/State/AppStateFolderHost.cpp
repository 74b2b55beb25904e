// What the folder session's work publishes: the outcome of a scan's merge, the scanned or folded
// photo list, indexing results and corrected derivative flags. Each assignment goes through the
// published property's setter, so whatever follows it runs as on every other path.

#include "State/AppStateFolderHost.h"

#include "Indexer/Indexer.h"
#include "State/CullingHistory.h"
#include "Store/Database.h"

#include <algorithm>

namespace tarvo {

void AppState::SessionHost::publishMergeOutcome(const FolderSession::MergeOutcome& outcome)
{
    state_.setRatingsMergeFailed(outcome.failed);
    if (outcome.openError)
        state_.setOpenError(*outcome.openError);
    if (outcome.openErrorURL)
        state_.setOpenErrorURL(*outcome.openErrorURL);
    state_.setFolderNotice(outcome.folderNotice);
    if (outcome.failureNotice)
        state_.ratingsMergeFailureNotice = *outcome.failureNotice;
    if (outcome.clearRelinkOffer)
        state_.setRelinkOffer(std::nullopt);
}

void AppState::SessionHost::returnToOpenScreen(const QString& error, const QString& url)
{
    state_.setAssets({});
    state_.invalidateAssetIndex();
    state_.abandonLiveCatalog();
    state_.setSelectionIndex(std::nullopt);
    state_.setFolder(std::nullopt);
    state_.setOpenError(error);
    state_.setOpenErrorURL(url);
}

void AppState::SessionHost::reloadRecentFolders()
{
    state_.setRecentFolders(state_.database_
                                ? state_.database_->recentFolders(10).value_or(QList<RecentFolder>())
                                : QList<RecentFolder>());
}

void AppState::SessionHost::publishScannedPhotos(QList<Asset> photos)
{
    state_.setAssets(std::move(photos));
    state_.order_.setAssetsKnownNaturalOrdered(true);
    state_.invalidateAssetIndex();
}

void AppState::SessionHost::publishFold(FolderRefresh::Result fold)
{
    state_.setAssets(std::move(fold.merged));
    state_.order_.setAssetsKnownNaturalOrdered(true); // the scan's order is the natural one
    QHash<QString, Scanner::NaturalKey>& keys = state_.session_->naturalKeyCache();
    for (const QString& id : std::as_const(fold.removed))
        keys.remove(id);
    for (const QString& id : std::as_const(fold.pathChanged))
        keys.remove(id);
    if (!state_.gridDerivativeEpoch_.isEmpty() || !fold.unconfirmed.isEmpty()) {
        QSet<QString> present;
        present.reserve(state_.assets_.size());
        for (const Asset& asset : state_.assets_)
            present.insert(asset.id);
        QHash<QString, std::uint64_t> kept = state_.gridDerivativeEpoch_;
        kept.removeIf([&](const auto& entry) { return !present.contains(entry.key()); });
        // The tiles of photos whose files went missing load again, and find nothing.
        for (const QString& id : std::as_const(fold.unconfirmed))
            ++kept[id];
        state_.setGridDerivativeEpoch(std::move(kept));
    }
    state_.assetIndexByIDCache.reset();
    state_.cullProgressCache.reset();
    state_.applyRequestedOrder(false);
}

void AppState::SessionHost::restoreResumeSelection(const std::optional<QString>& savedID)
{
    // Putting the cursor back is neither a collapse of the selection, nor the user's move, nor a
    // reason to write the resume point.
    const Navigation::CollapseSuppression keepingSelection(state_.navigation());
    state_.setSelectionIndex(resumeIndex(state_.order_.applied().items, savedID));
}

// Keeps every decision made while a photo was being indexed.
void AppState::SessionHost::publishIndexed(const QList<Asset>& batch)
{
    const QHash<QString, int> idToIndex = state_.assetIndexByID();
    // Positions do not change, so the index stays valid; the decisions are the ones on screen, so
    // the progress counts do too.
    QList<Asset> next = std::exchange(state_.assets_, QList<Asset>());
    for (const Asset& result : batch) {
        const auto found = idToIndex.constFind(result.id);
        if (found == idToIndex.cend())
            continue;
        Asset& current = next[found.value()];
        // The file changed after the indexer read it: this result describes an older file.
        if (current.id != result.id || current.size != result.size || current.mtimeMs != result.mtimeMs)
            continue;
        // The decisions on screen stay; everything else is the indexer's.
        const auto rating = current.rating;
        const auto label = current.label;
        const auto pick = current.pick;
        current = result;
        current.rating = rating;
        current.label = label;
        current.pick = pick;
    }
    state_.setAssets(std::move(next));

    // A derivative or a result the disk would not take is the disk's problem, not the photo's:
    // the window says so in the folder's banner, unless it already names a problem of the open.
    const auto notWritten = std::ranges::find_if(batch, &Indexer::isWriteFailure);
    if (notWritten != batch.cend() && !state_.openError())
        state_.setOpenError(notWritten->error);

    const AppliedOrder& applied = state_.order_.applied();
    if (state_.orderIsInvariantToIndexing(applied.inputs))
        patchOrderValues(state_.assets_, idToIndex, batch);
    else if (state_.currentInputs() == applied.inputs)
        state_.applyRequestedOrder(false);
    // Newer inputs are waiting, or a computation started from the photos before this batch is
    // still running: either would show stale values, so the order is computed again.
    state_.rescheduleIfRequestedOrderDiffers();
}

// Puts the changed photos into the visible order in their places (an order that indexing
// cannot change); every position in `idToAssetIndex` lies within `assets`.
void AppState::SessionHost::patchOrderValues(const QList<Asset>& assets,
                                             const QHash<QString, int>& idToAssetIndex,
                                             const QList<Asset>& changed)
{
    if (state_.order_.applied().items.isEmpty())
        return;
    QList<Asset> items = state_.takeUniqueOrderBuffer();
    QHash<QString, int> orderIndex;
    orderIndex.reserve(items.size());
    for (int position = 0; position < items.size(); ++position)
        orderIndex.insert(items.at(position).id, position);
    for (const Asset& photo : changed) {
        const auto slot = orderIndex.constFind(photo.id);
        const auto source = idToAssetIndex.constFind(photo.id);
        if (slot == orderIndex.cend() || source == idToAssetIndex.cend())
            continue;
        items[slot.value()] = assets.at(source.value());
    }
    // Tiles and stacks are rebuilt from the patched order; every position is unchanged.
    state_.order_.memo().forgetAll();
    state_.setApplied(AppliedOrder{state_.order_.applied().inputs, std::move(items)});
}

// Moved out without a change signal and published once; a photo rewritten on disk since the
// snapshot keeps its flags.
void AppState::SessionHost::publishDerivativeFlags(const QList<DerivativePresenceRow>& rows)
{
    QHash<QString, const DerivativePresenceRow*> rowByID;
    rowByID.reserve(rows.size());
    for (const DerivativePresenceRow& row : rows)
        rowByID.insert(row.id, &row);
    QList<Asset> list = std::exchange(state_.assets_, QList<Asset>());
    for (Asset& asset : list) {
        const auto found = rowByID.constFind(asset.id);
        if (found == rowByID.cend())
            continue;
        const DerivativePresenceRow& row = *found.value();
        if (row.size != asset.size || row.mtimeMs != asset.mtimeMs)
            continue;
        asset.hasPreview = row.hasPreview;
        asset.hasThumb = row.hasThumb;
        asset.hasGrid = row.hasGrid;
    }
    state_.setAssets(std::move(list));
    state_.invalidateAssetIndex();
}

// The cursor photo, the 48 after it and the 12 before it in the visible order, and the
// multi-selection.
QSet<QString> AppState::currentIndexingPriorityIDs() const
{
    return IndexingPlan::indexingPriorityIDs(selectedIDs_, order_.applied().items, selectionIndex_,
                                             IndexingPlan::indexingViewportAhead,
                                             IndexingPlan::indexingViewportBehind);
}

// The grid reloads a photo's tile when its counter changes.
void AppState::noteGridDerivativeWritten(const QString& assetID)
{
    QHash<QString, std::uint64_t> epochs = gridDerivativeEpoch_;
    ++epochs[assetID]; // unsigned: wraps at 2^64
    setGridDerivativeEpoch(std::move(epochs));
}

} // namespace tarvo
