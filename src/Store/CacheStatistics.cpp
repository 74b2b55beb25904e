// How much the derivative cache holds, from the manifest whenever it can be trusted.
#include "Store/CacheMaintenance.h"

#include "Store/CacheManifestRebuildFlight.h"
#include "Store/CacheSizeAccounting.h"
#include "Store/Database.h"

namespace tarvo {

namespace {

// The root holds nothing but, possibly, its backup-exclusion tag; an unlistable root counts as
// empty.
bool rootIsEmpty(const QString& root)
{
    const auto children = CacheFileSystem::listChildren(root, false);
    if (!children)
        return true;
    for (const CacheFileSystem::Child& child : *children)
        if (child.name != u"CACHEDIR.TAG")
            return false;
    return true;
}

// Totals for a cache measured by walking its entries; the last value is false because these
// figures are final, not a placeholder.
CacheMaintenance::Stats walkedStats(const std::vector<CacheMaintenance::Entry>& entries)
{
    std::int64_t total = 0;
    for (const CacheMaintenance::Entry& entry : entries)
        total += entry.bytes;
    return {total, static_cast<std::int64_t>(entries.size()), false};
}

} // namespace

// Repairs leftovers of an interrupted clear first, because that may reset or invalidate the
// manifest quickStats reads next. With a database but no usable manifest it schedules a rebuild
// and returns zeros with the flag set, rather than walking the folder; only without a database
// does the caller wait for the walk.
CacheMaintenance::Stats CacheMaintenance::stats() const
{
    reconcileCrashShapesForStats();
    if (const std::optional<Stats> quick = quickStats())
        return *quick;
    if (database_) {
        CacheManifestRebuildFlight::schedule(root_, database_);
        return {0, 0, true};
    }
    return walkedStats(entries());
}

std::optional<CacheMaintenance::Stats> CacheMaintenance::quickStats() const
{
    // Even a manifest marked valid is passed over while the root is missing or clearing siblings
    // remain.
    if (!CacheFileSystem::exists(root_) || hasClearingSiblings() || !database_)
        return std::nullopt;
    const auto manifest = database_->cacheManifestStats();
    if (!manifest || !manifest->valid)
        return std::nullopt;
    return Stats{manifest->totalBytes, manifest->dirCount, false};
}

// Unlike stats, this neither reconciles nor schedules a rebuild: where the manifest cannot be used
// it walks the entries at once, so the caller gets real figures at the cost of the walk.
CacheMaintenance::Stats CacheMaintenance::statsReadOnly() const
{
    if (!CacheFileSystem::exists(root_))
        return {};
    if (hasClearingSiblings() || !database_)
        return walkedStats(entries());
    const auto manifest = database_->cacheManifestStats();
    if (!manifest || !manifest->valid)
        return walkedStats(entries());
    return {manifest->totalBytes, manifest->dirCount, false};
}

void CacheMaintenance::reconcileCrashShapesForStats() const
{
    // Both facts are taken before prepareRootForUse runs, since they describe the state the
    // interruption left behind.
    const bool rootExists = CacheFileSystem::exists(root_);
    const bool siblings = hasClearingSiblings();
    if (!rootExists)
        (void)prepareRootForUse();
    else if (!siblings)
        return; // nothing was interrupted
    // Judged after the root has been prepared. An empty root can have its manifest reset under a
    // new epoch, while a root with content only has its manifest invalidated, leaving the count to
    // a later rebuild.
    const bool empty = rootIsEmpty(root_);
    if (database_) {
        if (empty) {
            if (const auto epoch = database_->resetCacheManifestAndBumpEpoch())
                CacheSizeAccounting::adoptEpoch(*epoch);
            else
                // A manifest still marked valid would describe the cache that was moved away.
                invalidateManifestQuietly();
        } else {
            invalidateManifestQuietly();
        }
    }
    scheduleBackgroundClearingSweep();
}

} // namespace tarvo
