/*
 * Connects the callbacks that drop outdated image data to the real derivative store, loupe preview
 * cache and thumbnail cache. Callers go through the function objects, so they can be given others
 * in their place.
 */
#include "State/RefreshInvalidationEffects.h"

#include "Imaging/LoupePreviewCache.h"
#include "Imaging/ThumbnailCache.h"
#include "State/StateTask.h"
#include "Store/DerivativeStore.h"

namespace tarvo {

RefreshInvalidationEffects RefreshInvalidationEffects::live()
{
    RefreshInvalidationEffects effects;
    effects.invalidateDerivatives = [](const QString& assetID, const DerivativeKindSet& kinds) {
        DerivativeStore::invalidate(assetID, kinds);
    };
    effects.invalidateLoupe = [](const QString& assetID) { LoupePreviewCache::shared().invalidate(assetID); };
    effects.invalidateThumbnails = [](const QStringList& assetIDs) {
        ThumbnailCache::shared().invalidate(assetIDs);
        // The signature asks for a future, although invalidate() has already returned here.
        return StateTasks::finished();
    };
    return effects;
}

} // namespace tarvo
