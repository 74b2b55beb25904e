/*
 * Arbitrates between writers and eviction for each asset through one mutex-guarded state. An asset
 * is never in both collections, because each side checks the other's under the same lock that it
 * then inserts under. Leases are plain counts by asset ID, not tied to a thread, so every acquire
 * needs one release and every successful beginEvictionIfUnleased an endEviction.
 */
#include "Store/CacheWriteLease.h"

#include <QHash>

#include <chrono>
#include <mutex>
#include <thread>

namespace tarvo::CacheWriteLease {

namespace {

struct State {
    std::mutex lock;
    QHash<QString, qint64> writers; // never holds a count of 0
    QSet<QString> evicting;
};

State& state()
{
    static auto* instance = new State;
    return *instance;
}

} // namespace

void acquire(const QString& assetID)
{
    State& s = state();
    for (;;) {
        {
            std::lock_guard guard(s.lock);
            if (!s.evicting.contains(assetID)) {
                ++s.writers[assetID];
                return;
            }
        }
        // Sleeps after the guard's scope has closed, so endEviction can take the lock. A thread
        // that acquires an asset it is itself evicting would wait here forever.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

void release(const QString& assetID)
{
    State& s = state();
    std::lock_guard guard(s.lock);
    const auto it = s.writers.find(assetID);
    if (it == s.writers.end())
        return;
    // The last lease erases the entry, as eviction and active() test for presence, not for the
    // count.
    if (it.value() > 1)
        --it.value();
    else
        s.writers.erase(it);
}

bool beginEvictionIfUnleased(const QString& assetID)
{
    State& s = state();
    std::lock_guard guard(s.lock);
    if (s.writers.contains(assetID) || s.evicting.contains(assetID))
        return false;
    s.evicting.insert(assetID);
    return true;
}

void endEviction(const QString& assetID)
{
    State& s = state();
    std::lock_guard guard(s.lock);
    s.evicting.remove(assetID);
}

QSet<QString> active()
{
    // The result is a copy and may be outdated once the lock is released.
    State& s = state();
    std::lock_guard guard(s.lock);
    QSet<QString> ids;
    ids.reserve(s.writers.size());
    for (auto it = s.writers.cbegin(); it != s.writers.cend(); ++it)
        ids.insert(it.key());
    return ids;
}

} // namespace tarvo::CacheWriteLease
