#pragma once
// Write leases keep eviction away from an asset's derivative folder while a writer produces files
// for it, and keep writers waiting while an eviction removes that folder.

#include <QSet>
#include <QString>

#include <utility>

namespace tarvo::CacheWriteLease {

// Blocks until a lease is granted: at once unless the asset is being evicted, in which case it
// polls every half millisecond until the eviction ends. Several writers may hold one asset.
void acquire(const QString& assetID);
// Gives one lease back; releasing an asset without a lease changes nothing.
void release(const QString& assetID);

// Marks the asset as being evicted when nobody holds a lease and no eviction of it runs.
bool beginEvictionIfUnleased(const QString& assetID);
void endEviction(const QString& assetID);

// The assets that hold at least one lease right now.
QSet<QString> active();

// acquire, the body, release (also when the body throws).
template <class Body> decltype(auto) withLease(const QString& assetID, Body&& body)
{
    struct Releaser {
        const QString& id;
        ~Releaser() { release(id); }
    };
    acquire(assetID);
    Releaser releaser{assetID};
    return std::forward<Body>(body)();
}

} // namespace tarvo::CacheWriteLease
