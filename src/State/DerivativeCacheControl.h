#pragma once
// The derivative cache's user-level operations: keeping it under the limit of the settings,
// statistics, clearing, and finding and deleting orphaned folders.
//
// Called on the GUI thread; each takes what it needs from the central state there and does its
// file-system and catalogue work in the background, where its future finishes.

#include "Store/CacheMaintenance.h"

#include <QFuture>

#include <cstdint>

namespace tarvo {

class AppState;
class CacheMaintenanceFlightBox;
struct OrphanRemoval;
struct OrphanReport;

class DerivativeCacheControl final {
public:
    // `flight` runs the eviction passes toward the limit; the process's own when null.
    DerivativeCacheControl(AppState& state, CacheMaintenanceFlightBox* flight);
    DerivativeCacheControl(const DerivativeCacheControl&) = delete;
    DerivativeCacheControl& operator=(const DerivativeCacheControl&) = delete;

    QFuture<void> enforceCacheLimit();
    // Queues an enforcement of the limit on the GUI thread, after the change that asks for it.
    void startCacheLimitEnforcement();
    QFuture<CacheMaintenance::Stats> derivativeCacheStats();
    QFuture<CacheMaintenance::Stats> derivativeCacheStatsSettled();
    QFuture<std::int64_t> clearDerivativeCache();
    QFuture<OrphanReport> scanOrphanedDerivatives();
    QFuture<OrphanRemoval> deleteOrphanedDerivatives(const OrphanReport& report);

private:
    CacheMaintenanceFlightBox& cacheFlight();

    AppState& state_;
    CacheMaintenanceFlightBox* const flight_;
};

} // namespace tarvo
