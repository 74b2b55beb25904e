/*
 * Runs manifest rebuilds in the background and keeps a table of the running ones, keyed by
 * standardised root path. Scheduling enters a rebuild in the table and the task removes its own
 * entry as its last step, both under one mutex. Lookups and waiting read the same table, so a root
 * counts as idle once its entry is gone.
 */
#include "Store/CacheManifestRebuildFlight.h"

#include "Store/CacheBackgroundTasks.h"
#include "Store/CacheMaintenance.h"
#include "Store/CacheStatePaths.h"
#include "Store/Database.h"

#include <QHash>

#include <chrono>
#include <mutex>
#include <thread>

namespace tarvo::CacheManifestRebuildFlight {

namespace {

struct Flights {
    std::mutex lock;
    QHash<QString, QFuture<void>> running;
};

Flights& flights()
{
    // Never deleted, so a task that ends while the process is shutting down still finds a live
    // mutex and table.
    static auto* instance = new Flights;
    return *instance;
}

bool manifestReadsValid(Database& database)
{
    const auto stats = database.cacheManifestStats();
    return stats && stats->valid;
}

// Up to three walks, stopping once one is applied or someone else made the manifest valid.
void rebuildUntilSettled(const QString& root, const std::shared_ptr<Database>& database)
{
    // The manifest may have become valid between scheduling and the start of this task, which
    // saves the walk.
    if (manifestReadsValid(*database))
        return;
    const CacheMaintenance maintenance(root, database);
    if (maintenance.rebuildManifestFromDiskReportingApply().applied)
        return;
    // One walk above and two here make three. Each attempt reads a new epoch and sequence number.
    // If none is applied the task simply ends, and a later schedule may try again.
    for (int retry = 0; retry < 2; ++retry) {
        if (manifestReadsValid(*database))
            return;
        if (maintenance.rebuildManifestFromDiskReportingApply().applied)
            return;
    }
}

} // namespace

bool schedule(const QString& root, const std::shared_ptr<Database>& database)
{
    if (!database)
        return false;
    const QString key = CacheStatePaths::standardized(root);
    Flights& f = flights();
    std::lock_guard guard(f.lock);
    if (f.running.contains(key))
        return false;
    // Entered while the lock is held, so the task's own removal can never precede the entry.
    f.running.insert(key, CacheBackgroundTasks::startRebuild([root, database, key] {
                         // The task must run on another thread: the caller still holds the mutex,
                         // which is not recursive, so running it inline would lock it twice.
                         rebuildUntilSettled(root, database);
                         Flights& mine = flights();
                         std::lock_guard done(mine.lock);
                         mine.running.remove(key);
                     }));
    return true;
}

std::optional<QFuture<void>> inFlight(const QString& root)
{
    const QString key = CacheStatePaths::standardized(root);
    Flights& f = flights();
    std::lock_guard guard(f.lock);
    const auto it = f.running.constFind(key);
    if (it == f.running.cend())
        return std::nullopt;
    return it.value();
}

bool waitIdle(const QString& root, double timeoutSeconds)
{
    // A negative timeout counts as 0; the loop is then skipped and the final check alone decides.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(std::max(0.0, timeoutSeconds)));
    while (std::chrono::steady_clock::now() < deadline) {
        if (!inFlight(root))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return !inFlight(root);
}

} // namespace tarvo::CacheManifestRebuildFlight
