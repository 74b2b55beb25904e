// Keeping the derivative cache under the limit, its statistics, clearing it, and finding and
// deleting orphaned folders.

#include "State/DerivativeCacheControl.h"

#include "Platform/VolumeRoots.h"
#include "State/AppState.h"
#include "State/CacheMaintenanceFlight.h"
#include "State/OrphanReport.h"
#include "Store/CacheManifestRebuildFlight.h"
#include "Store/Database.h"
#include "Store/DerivativeStore.h"

#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace tarvo {
namespace {

QThreadPool& cacheOperationPool()
{
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool; // lives for the process
        created->setObjectName(QStringLiteral("cache-operations"));
        created->setMaxThreadCount(2);
        created->setThreadPriority(QThread::LowPriority);
        return created;
    }();
    return *pool;
}

template <class Body> auto inBackground(Body&& body)
{
    return QtConcurrent::run(&cacheOperationPool(), std::forward<Body>(body));
}

QSet<QString> visibleMountedVolumes()
{
    QSet<QString> visible;
    for (const QString& root : VolumeRoots::mountedVolumeRoots())
        if (!QFileInfo(root).fileName().startsWith(u'.'))
            visible.insert(root);
    return visible;
}

} // namespace

DerivativeCacheControl::DerivativeCacheControl(AppState& state, CacheMaintenanceFlightBox* flight)
    : state_(state), flight_(flight)
{
}

void DerivativeCacheControl::startCacheLimitEnforcement()
{
    // Each change starts its own request; the flight coalesces them. This part goes with the
    // state, so the state's guard covers it.
    QPointer<AppState> weak(&state_);
    QMetaObject::invokeMethod(
        &state_,
        [weak] {
            if (weak)
                weak->derivativeCache().enforceCacheLimit();
        },
        Qt::QueuedConnection);
}

// The process's eviction flight unless a test gave another.
CacheMaintenanceFlightBox& DerivativeCacheControl::cacheFlight()
{
    return flight_ ? *flight_ : CacheMaintenanceFlight::shared();
}

// Each runs its file-system and catalogue work in the background; the futures finish there.
QFuture<void> DerivativeCacheControl::enforceCacheLimit()
{
    if (state_.cacheLimitGB() <= 0)
        return QtFuture::makeReadyFuture();
    return cacheFlight().run(state_.cacheLimitBytes(), state_.database());
}

QFuture<CacheMaintenance::Stats> DerivativeCacheControl::derivativeCacheStats()
{
    return inBackground([database = state_.database(), root = DerivativeStore::cacheRoot()] {
        return CacheMaintenance(root, database).stats();
    });
}

// As derivativeCacheStats, but waits once for a manifest rebuild that is running.
QFuture<CacheMaintenance::Stats> DerivativeCacheControl::derivativeCacheStatsSettled()
{
    return inBackground([database = state_.database(), root = DerivativeStore::cacheRoot()] {
        const CacheMaintenance::Stats first = CacheMaintenance(root, database).stats();
        if (!first.manifestPending)
            return first;
        // Waits once for the rebuild now running; whatever the next reading says is the answer.
        if (std::optional<QFuture<void>> rebuild = CacheManifestRebuildFlight::inFlight(root))
            rebuild->waitForFinished();
        return CacheMaintenance(root, database).stats();
    });
}

// The bytes freed.
QFuture<std::int64_t> DerivativeCacheControl::clearDerivativeCache()
{
    return inBackground(
        [database = state_.database(), root = DerivativeStore::cacheRoot()]() -> std::int64_t {
            const CacheMaintenance maintenance(root, database);
            const std::optional<CacheMaintenance::Stats> before = maintenance.quickStats();
            const std::int64_t estimate = before ? before->totalBytes : 0;
            const auto cleared = maintenance.clearAll();
            if (!cleared)
                return 0;
            return cleared->freedBytes >= 1 ? cleared->freedBytes : estimate;
        });
}

QFuture<OrphanReport> DerivativeCacheControl::scanOrphanedDerivatives()
{
    if (!state_.database())
        return QtFuture::makeReadyFuture(OrphanReport::empty());
    return inBackground([database = state_.database(), root = DerivativeStore::cacheRoot()] {
        const auto records = database->cacheRetentionRecords();
        // With no records every folder would look orphaned: report nothing rather than everything.
        if (!records || records->isEmpty())
            return OrphanReport::empty();
        const QSet<QString> keep = CacheMaintenance::liveIDs(
            *records, visibleMountedVolumes(), [](const QString& path) { return QFileInfo::exists(path); });
        OrphanReport report;
        report.entries = CacheMaintenance(root, database).orphans(keep);
        for (const CacheMaintenance::Entry& entry : report.entries)
            report.bytes += entry.bytes;
        return report;
    });
}

QFuture<OrphanRemoval> DerivativeCacheControl::deleteOrphanedDerivatives(const OrphanReport& report)
{
    if (report.entries.empty())
        return QtFuture::makeReadyFuture(OrphanRemoval{});
    return inBackground(
        [database = state_.database(), root = DerivativeStore::cacheRoot(), entries = report.entries] {
            const CacheMaintenance::Removal removal = CacheMaintenance(root, database).deleteEntries(entries);
            return OrphanRemoval{removal.count, removal.bytes};
        });
}

} // namespace tarvo
