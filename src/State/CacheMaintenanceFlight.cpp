#include "State/CacheMaintenanceFlight.h"

#include "Store/CacheBackgroundTasks.h"
#include "Store/CacheMaintenance.h"
#include "Store/CacheWriteLease.h"
#include "Store/DerivativeStore.h"

#include <QDateTime>

namespace tarvo {

void CacheMaintenanceFlightBox::evictionPass(std::int64_t limit, const QString& root,
                                             const std::shared_ptr<Database>& database)
{
    const CacheMaintenance maintenance(root, database);
    const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    // Leases taken after this moment are checked again by the eviction itself, folder by folder.
    const QSet<QString> leased = CacheWriteLease::active();
    maintenance.evict(limit, 0.9, now, 30, leased);
}

CacheMaintenanceFlightBox::CacheMaintenanceFlightBox(Pass pass) : pass_(std::move(pass)) {}

CacheMaintenanceFlightBox::State CacheMaintenanceFlightBox::state() const
{
    std::lock_guard guard(lock_);
    State shown = state_;
    shown.flightGen = flight_.current();
    return shown;
}

QFuture<void> CacheMaintenanceFlightBox::run(std::int64_t limit, const std::shared_ptr<Database>& database)
{
    return run(limit, database, DerivativeStore::cacheRoot());
}

QFuture<void> CacheMaintenanceFlightBox::run(std::int64_t limit, const std::shared_ptr<Database>& database,
                                             const QString& root)
{
    QFuture<void> pass;
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(lock_);
        // Recording the request and choosing the role happen in one critical section: a lower
        // limit asked for by another caller in between is never overwritten by an older one.
        state_.latestLimit = limit;
        if (state_.inFlight)
            return *state_.inFlight; // joiner: returns when the running pass has finished
        generation = flight_.bump();
        state_.flightLimit = limit;
        pass = startPassLocked(limit, root, database);
    }
    // Outside the lock: a pass that already finished runs its settlement right here.
    return pass.then(QtFuture::Launch::Sync, [this, generation, root, database] {
        std::optional<FollowUp> followUp;
        {
            std::lock_guard settleGuard(lock_);
            followUp = settleLocked(generation, root, database);
            if (followUp)
                state_.chainRunning = true;
        }
        if (followUp)
            continueChain(std::move(*followUp), root, database);
    });
}

QFuture<void> CacheMaintenanceFlightBox::startPassLocked(std::int64_t limit, const QString& root,
                                                         const std::shared_ptr<Database>& database)
{
    QFuture<void> task = CacheBackgroundTasks::start([pass = pass_, limit, root, database] {
        // An eviction pass never fails as the flight sees it: its outcome is not used.
        if (pass)
            pass(limit, root, database);
    });
    state_.inFlight = task;
    return task;
}

std::optional<CacheMaintenanceFlightBox::FollowUp>
CacheMaintenanceFlightBox::settleLocked(std::uint64_t generation, const QString& root,
                                        const std::shared_ptr<Database>& database)
{
    if (!flight_.isCurrent(generation) || state_.settledGen >= generation)
        return std::nullopt;
    state_.settledGen = generation;
    state_.inFlight.reset();
    if (state_.latestLimit >= 1 && state_.latestLimit != state_.flightLimit) {
        state_.flightLimit = state_.latestLimit;
        const std::uint64_t next = flight_.bump();
        return FollowUp{startPassLocked(state_.flightLimit, root, database), next};
    }
    state_.chainRunning = false;
    return std::nullopt;
}

void CacheMaintenanceFlightBox::continueChain(FollowUp followUp, const QString& root,
                                              const std::shared_ptr<Database>& database)
{
    const std::uint64_t generation = followUp.generation;
    followUp.task.then(QtFuture::Launch::Sync, [this, generation, root, database] {
        std::optional<FollowUp> next;
        {
            std::lock_guard guard(lock_);
            next = settleLocked(generation, root, database);
        }
        if (next)
            continueChain(std::move(*next), root, database);
    });
}

namespace CacheMaintenanceFlight {

CacheMaintenanceFlightBox& shared()
{
    static CacheMaintenanceFlightBox* box = new CacheMaintenanceFlightBox; // lives for the process
    return *box;
}

} // namespace CacheMaintenanceFlight

} // namespace tarvo
