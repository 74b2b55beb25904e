// Keeping what is shown consistent with the photos that are really there while a folder opens or
// closes: dropping the visible order of a photo list that is going away, confirming the stored
// rows shown before the scan, and forgetting the edits of photos that left the folder.

#include "State/AppState.h"

#include <algorithm>

namespace tarvo {

void AppState::abandonLiveCatalog()
{
    // A delayed or off-thread computation started from the old photos must never publish.
    orderRecomputeTimer_.stop();
    cancelOffMainOrderCompute();
    // The filter, sort and search stay; only the photos go. The display memo empties first, so
    // a view woken by the change rebuilds its tiles from the empty order.
    invalidateDisplayItems();
    setApplied(AppliedOrder{currentInputs(), {}});
}

void AppState::clearProvisionalFlags()
{
    if (std::none_of(assets_.cbegin(), assets_.cend(),
                     [](const Asset& asset) { return asset.isProvisional; }))
        return;
    QList<Asset> confirmed = assets_;
    for (Asset& asset : confirmed)
        asset.isProvisional = false;
    setAssets(std::move(confirmed));
    invalidateAssetIndex();
    applyRequestedOrder(false);
}

namespace {

QList<UndoStep> pruned(const QList<UndoStep>& stack, const QSet<QString>& removedIDs)
{
    QList<UndoStep> kept;
    kept.reserve(stack.size());
    for (const UndoStep& step : stack) {
        UndoStep remaining{{}, step.reanchor};
        for (const TarvoEditSnapshot& edit : step.edits)
            if (!removedIDs.contains(edit.id))
                remaining.edits.push_back(edit);
        if (!remaining.edits.isEmpty())
            kept.push_back(std::move(remaining));
    }
    return kept;
}

} // namespace

void AppState::pruneUndoHistory(const QSet<QString>& removedIDs)
{
    if (removedIDs.isEmpty())
        return;
    // Both stacks are assigned even when nothing left them, so each notifies once.
    setUndoStack(pruned(undoStack_, removedIDs));
    setRedoStack(pruned(redoStack_, removedIDs));
}

} // namespace tarvo
