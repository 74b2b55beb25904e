// Publishing a scan folded into the photos on screen, shared by the end of an open and a
// refresh: the derivatives of photos rewritten in place and the decoded images of changed and
// removed photos are dropped first, so nothing stale is shown for them afterwards.

#include "State/AppState.h"

#include "Imaging/LoupePreviewCache.h"
#include "Imaging/ThumbnailCache.h"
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
        return StateTasks::finished();
    };
    return effects;
}

// Invalidates the caches the fold makes stale, then publishes its photos while `url` and
// `generation` are still current and `task` was not cancelled; true when it published.
QFuture<bool> AppState::applyFoldAndInvalidate(FolderRefresh::Result result, std::uint64_t generation,
                                               const QString& url, RefreshInvalidationEffects effects,
                                               std::optional<QFuture<void>> task)
{
    QSet<QString> stale(result.removed.cbegin(), result.removed.cend());
    stale.unite(QSet<QString>(result.changedInPlace.cbegin(), result.changedInPlace.cend()));
    // A photo whose file went missing keeps its derivatives for the file's return, but nothing
    // decoded from them stands for it any more.
    stale.unite(QSet<QString>(result.unconfirmed.cbegin(), result.unconfirmed.cend()));
    for (const QString& id : std::as_const(result.changedInPlace))
        effects.invalidateDerivatives(id, replacementInvalidationKinds());
    for (const QString& id : std::as_const(stale))
        effects.invalidateLoupe(id);
    QFuture<void> thumbnails = stale.isEmpty()
                                   ? StateTasks::finished()
                                   : effects.invalidateThumbnails(QStringList(stale.cbegin(), stale.cend()));

    StateTasks::Completion<bool> done;
    auto publish = [this, result = std::move(result), generation, url, task,
                    done](const QFuture<void>&) mutable {
        // The invalidations stand even when the fold is no longer wanted.
        if (folder_ != url || (task && task->isCanceled()) || folderGeneration_.current() != generation) {
            done.finish(false);
            return;
        }
        setAssets(std::move(result.merged));
        order_.setAssetsKnownNaturalOrdered(true); // the scan's order is the natural one
        for (const QString& id : std::as_const(result.removed))
            session_->naturalKeyCache.remove(id);
        for (const QString& id : std::as_const(result.pathChanged))
            session_->naturalKeyCache.remove(id);
        if (!gridDerivativeEpoch_.isEmpty() || !result.unconfirmed.isEmpty()) {
            QSet<QString> present;
            present.reserve(assets_.size());
            for (const Asset& asset : assets_)
                present.insert(asset.id);
            QHash<QString, std::uint64_t> kept = gridDerivativeEpoch_;
            kept.removeIf([&](const auto& entry) { return !present.contains(entry.key()); });
            // The tiles of photos whose files went missing load again, and find nothing.
            for (const QString& id : std::as_const(result.unconfirmed))
                ++kept[id];
            setGridDerivativeEpoch(std::move(kept));
        }
        assetIndexByIDCache.reset();
        cullProgressCache.reset();
        applyRequestedOrder(false);
        done.finish(true);
    };
    StateTasks::whenFinished(this, thumbnails, std::move(publish));
    return done.future();
}

} // namespace tarvo
