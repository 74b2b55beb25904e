#pragma once
// What folding a scan into the photo list drops for changed and removed photos.

#include "Store/DerivativeKind.h"

#include <QFuture>
#include <QString>
#include <QStringList>

#include <functional>

namespace tarvo {

struct RefreshInvalidationEffects {
    std::function<void(const QString& assetID, const DerivativeKindSet& kinds)>
        invalidateDerivatives;                                                      // any thread
    std::function<void(const QString& assetID)> invalidateLoupe;                    // GUI thread
    std::function<QFuture<void>(const QStringList& assetIDs)> invalidateThumbnails; // any thread
    // The derivative store, the loupe preview cache and the thumbnail cache.
    static RefreshInvalidationEffects live();
};

} // namespace tarvo
