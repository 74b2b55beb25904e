#pragma once
// At most one eviction pass toward the user's cache limit at a time. Callers that arrive during a
// pass record their limit and wait for it; when the pass ends, one further pass runs with the
// newest limit if it differs from the one just used, and so on until the limit is stable.

#include "Concurrency/Generation.h"

#include <QFuture>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tarvo {

class Database;

class CacheMaintenanceFlightBox final {
public:
    // One pass: bring the cache under `limit` bytes (background thread).
    using Pass = std::function<void(std::int64_t limit, const QString& root,
                                    const std::shared_ptr<Database>& database)>;

    // What state() shows; flightGen is the flight's generation when it was taken.
    struct State {
        std::optional<QFuture<void>> inFlight;
        std::uint64_t flightGen = 0;
        std::uint64_t settledGen = 0;
        std::int64_t flightLimit = 0;
        std::int64_t latestLimit = 0;
        bool chainRunning = false;
    };

    // The eviction of the derivative cache: down to 90 % of the limit, sparing folders touched
    // within 30 seconds and those being written.
    static void evictionPass(std::int64_t limit, const QString& root,
                             const std::shared_ptr<Database>& database);

    explicit CacheMaintenanceFlightBox(Pass pass = &CacheMaintenanceFlightBox::evictionPass);
    CacheMaintenanceFlightBox(const CacheMaintenanceFlightBox&) = delete;
    CacheMaintenanceFlightBox& operator=(const CacheMaintenanceFlightBox&) = delete;

    // One request for `limit` bytes over the current derivative root. The future finishes when
    // the pass this request started or joined has finished (not a follow-up).
    QFuture<void> run(std::int64_t limit, const std::shared_ptr<Database>& database);
    QFuture<void> run(std::int64_t limit, const std::shared_ptr<Database>& database, const QString& root);

    State state() const;

private:
    struct FollowUp {
        QFuture<void> task;
        std::uint64_t generation = 0;
    };

    QFuture<void> startPassLocked(std::int64_t limit, const QString& root,
                                  const std::shared_ptr<Database>& database);
    std::optional<FollowUp> settleLocked(std::uint64_t generation, const QString& root,
                                         const std::shared_ptr<Database>& database);
    // Settles each pass of a chain as it ends, starting the next while the limit keeps changing.
    void continueChain(FollowUp followUp, const QString& root, const std::shared_ptr<Database>& database);

    const Pass pass_;
    mutable std::mutex lock_;
    State state_;       // all but flightGen, which flight_ holds
    Generation flight_; // a new one for every pass
};

namespace CacheMaintenanceFlight {
// The one flight of the process, created on first use.
CacheMaintenanceFlightBox& shared();
} // namespace CacheMaintenanceFlight

} // namespace tarvo
