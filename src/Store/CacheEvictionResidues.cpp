// Staging folders an interrupted or failed deletion left inside the cache root.
#include "Store/CacheMaintenance.h"

#include "Store/CacheBackgroundTasks.h"
#include "Store/CacheManifestRebuildFlight.h"
#include "Store/CacheStatePaths.h"
#include "Store/Database.h"

namespace tarvo {

std::vector<QString> CacheMaintenance::listEvictionResidues(const QString& root)
{
    // Only names a deletion gives its staging folders; links are never taken for one.
    return CacheStatePaths::reservedFolders(root, evictingPrefix);
}

bool CacheMaintenance::scheduleBackgroundEvictionResidueSweep() const
{
    if (!refuseSymlinkInPath(root_) || !isProgramOwnedRoot(root_))
        return false;
    std::vector<QString> residues = listEvictionResidues(root_);
    if (residues.empty())
        return false;
    invalidateManifestQuietly();
    CacheBackgroundTasks::start([root = root_, database = database_, residues = std::move(residues)] {
        for (const QString& residue : residues)
            (void)CacheFileSystem::removeTree(residue);
        if (!listEvictionResidues(root).empty())
            return; // the manifest stays invalid; the next launch tries again
        // No rebuild that walked the disk while residues were still there may be the last word.
        if (database)
            (void)database->invalidateCacheManifest();
        if (auto running = CacheManifestRebuildFlight::inFlight(root))
            running->waitForFinished();
        CacheMaintenance(root, database).scheduleManifestRebuildIfInvalid();
    });
    return true;
}

} // namespace tarvo
