/*
 * Keeps two process-wide values, the current catalogue handle and the clear epoch, and forwards
 * manifest changes to CacheMaintenance. Each value sits in its own box with its own mutex, so
 * reading both is two separate steps and another thread may change one in between. The two
 * recording functions hold neither lock while they work.
 */
#include "Store/CacheSizeAccounting.h"

#include "Store/CacheMaintenance.h"
#include "Store/Database.h"

#include <mutex>

namespace tarvo::CacheSizeAccounting {

namespace {

struct DatabaseBox {
    std::mutex lock;
    std::shared_ptr<Database> database;
};

struct EpochBox {
    std::mutex lock;
    std::uint64_t epoch = 0;
};

// Never destroyed: background work may still record while the process exits.
DatabaseBox& databaseBox()
{
    static auto* box = new DatabaseBox;
    return *box;
}

EpochBox& epochBox()
{
    static auto* box = new EpochBox;
    return *box;
}

} // namespace

std::shared_ptr<Database> database()
{
    DatabaseBox& box = databaseBox();
    std::lock_guard guard(box.lock);
    // The shared pointer is copied under the lock, so a caller's database stays alive even if
    // setDatabase replaces it meanwhile.
    return box.database;
}

void setDatabase(std::shared_ptr<Database> database)
{
    DatabaseBox& box = databaseBox();
    std::lock_guard guard(box.lock);
    box.database = std::move(database);
}

std::uint64_t clearEpoch()
{
    EpochBox& box = epochBox();
    std::lock_guard guard(box.lock);
    return box.epoch;
}

void adoptEpoch(std::uint64_t epoch)
{
    EpochBox& box = epochBox();
    std::lock_guard guard(box.lock);
    // Overwrites without comparing, so a lower value is adopted too.
    box.epoch = epoch;
}

std::uint64_t bumpClearEpoch()
{
    EpochBox& box = epochBox();
    std::lock_guard guard(box.lock);
    // Increment and read share one lock, so two callers starting from 4 get 5 and 6, never the
    // same number.
    return ++box.epoch;
}

void recordDirectory(const QString& assetID, std::uint64_t epoch, const QString& root)
{
    CacheMaintenance(root).recordDirectory(assetID, epoch);
}

void healMissing(const QString& assetID, const QString& root)
{
    CacheMaintenance(root).healMissing(assetID, std::nullopt);
}

} // namespace tarvo::CacheSizeAccounting
