// Keeping what is shown consistent with the photos that are really there while a folder opens or
// closes: dropping the visible order of a photo list that is going away, confirming the stored
// rows shown before the scan, and forgetting the edits of photos that left the folder.

#include "State/AppState.h"

#include <algorithm>

namespace tarvo {

// The visible order empties at once and no computation for the old photos can still publish.
void AppState::abandonLiveCatalog()
{
    // A delayed or off-thread computation started from the old photos must never publish.
    order_.stopDelayed();
    cancelOffMainOrderCompute();
    // The filter, sort and search stay; only the photos go. The display memo empties first, so
    // a view woken by the change rebuilds its tiles from the empty order.
    invalidateDisplayItems();
    setApplied(AppliedOrder{currentInputs(), {}});
}

// The stored rows shown before the scan are confirmed as they are, but for those the scan kept
// without finding their files.
void AppState::clearProvisionalFlags(const QList<Asset>& scanned)
{
    QSet<QString> unconfirmed;
    for (const Asset& asset : scanned)
        if (asset.isProvisional)
            unconfirmed.insert(asset.id);
    if (std::none_of(assets_.cbegin(), assets_.cend(), [&](const Asset& asset) {
            return asset.isProvisional && !unconfirmed.contains(asset.id);
        }))
        return;
    QList<Asset> confirmed = assets_;
    for (Asset& asset : confirmed)
        asset.isProvisional = unconfirmed.contains(asset.id);
    setAssets(std::move(confirmed));
    invalidateAssetIndex();
    applyRequestedOrder(false);
}

} // namespace tarvo
