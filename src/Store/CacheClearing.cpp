// Clearing the whole derivative cache: the root is moved aside in one rename, an empty root takes
// its place, the manifest is reset under a new clear epoch, and the moved-aside tree is deleted in
// the background. Every stripe lock of the derivative store is held meanwhile, so no derivative is
// published into the old or the new root halfway through.
#include "Store/CacheMaintenance.h"

#include "Store/CacheBackgroundTasks.h"
#include "Store/CacheSizeAccounting.h"
#include "Store/CacheStatePaths.h"
#include "Store/Database.h"
#include "Store/DerivativeStore.h"

#include <QUuid>

namespace tarvo {

namespace {

using Outcome = std::expected<CacheMaintenance::ClearResult, CacheMaintenanceError>;

Outcome failed(const QString& description)
{
    return std::unexpected(CacheMaintenanceError::manifestResetFailed(description));
}

void removeInBackground(std::vector<QString> folders)
{
    if (folders.empty())
        return;
    CacheBackgroundTasks::start([folders = std::move(folders)] {
        for (const QString& folder : folders)
            (void)CacheFileSystem::removeTree(folder);
    });
}

} // namespace

std::expected<CacheMaintenance::ClearResult, CacheMaintenanceError> CacheMaintenance::clearAll() const
{
    scheduleBackgroundClearingSweep();
    if (auto refused = refuseSymlinkInPath(root_); !refused)
        return std::unexpected(refused.error());
    const std::int64_t estimate = [&] {
        const std::optional<Stats> quick = quickStats();
        return quick ? quick->totalBytes : 0;
    }();

    const Outcome outcome = DerivativeStore::withAllStripes([&]() -> Outcome {
        std::optional<QString> pending;
        if (CacheFileSystem::existsNoFollow(root_)) {
            const QString aside = parentOfRoot() + u'/' + clearingPrefix +
                                  QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
            if (auto moved = CacheFileSystem::moveNoReplace(root_, aside); !moved)
                return failed(moved.error().what());
            pending = aside;
        }
        // A failure from here on leaves the shape of a crash after the move, which the statistics
        // repair and the sweeps handle.
        if (auto created = CacheFileSystem::createDirectories(root_); !created)
            return failed(created.error().what());

        auto rollBack = [&]() -> std::optional<CacheFileSystem::Error> {
            (void)CacheFileSystem::removeTree(root_);
            if (!pending)
                return std::nullopt;
            auto restored = CacheFileSystem::moveNoReplace(*pending, root_);
            if (restored)
                return std::nullopt;
            invalidateManifestQuietly();
            return restored.error();
        };

        if (auto excluded = applyAndVerifyBackupExclusion(root_); !excluded) {
            if (const auto rollbackError = rollBack())
                return std::unexpected(CacheMaintenanceError::backupExclusionFailed(
                    QStringLiteral("backup flag failed and FS rollback rename failed: ") +
                    rollbackError->what()));
            return std::unexpected(excluded.error());
        }

        std::uint64_t epoch = 0;
        if (!database_) {
            epoch = CacheSizeAccounting::bumpClearEpoch();
        } else if (auto reset = database_->resetCacheManifestAndBumpEpoch()) {
            epoch = *reset;
        } else {
            if (!pending)
                return failed(reset.error().what()); // there was no old root: the new one stays
            if (const auto rollbackError = rollBack())
                return failed(QStringLiteral("reset failed and FS rollback rename failed: ") +
                              rollbackError->what());
            return failed(reset.error().what());
        }
        CacheSizeAccounting::adoptEpoch(epoch);
        return ClearResult{estimate, pending, epoch};
    });

    if (outcome && outcome->pendingDeleteURL)
        removeInBackground({*outcome->pendingDeleteURL});
    return outcome;
}

std::vector<QString> CacheMaintenance::listClearingSiblings(const QString& parentOfRoot)
{
    // Only names a clear gives the roots it moves aside; links and files are never listed.
    return CacheStatePaths::reservedFolders(parentOfRoot, clearingPrefix);
}

void CacheMaintenance::scheduleBackgroundClearingSweep() const
{
    const bool ownedRoot = isProgramOwnedRoot(root_);
    std::vector<QString> siblings;
    for (QString& sibling : listClearingSiblings(parentOfRoot()))
        if (ownedRoot || holdsProgramMarker(sibling))
            siblings.push_back(std::move(sibling));
    removeInBackground(std::move(siblings));
}

void CacheMaintenance::sweepClearingSiblingsNow(const QString& parentOfRoot)
{
    const bool stateFolder = CacheStatePaths::standardized(parentOfRoot) == CacheStatePaths::stateFolder();
    for (const QString& sibling : listClearingSiblings(parentOfRoot))
        if (stateFolder || holdsProgramMarker(sibling))
            (void)CacheFileSystem::removeTree(sibling);
}

} // namespace tarvo
