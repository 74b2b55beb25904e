#pragma once
// Detached background work of the derivative cache (sweeps, rebuilds, deletion of moved-aside
// trees) at low priority, on pools of their own so that it never waits behind other work.

#include <QFuture>

#include <functional>

namespace tarvo::CacheBackgroundTasks {

// Runs the body on the cache's pool; the future finishes when the body returned. The body must
// not throw.
QFuture<void> start(std::function<void()> body);

// As start, for a manifest rebuild: on a pool of its own, because sweeps and eviction passes on
// the cache's pool wait for a rebuild to end. A rebuild's body must wait for no other work.
QFuture<void> startRebuild(std::function<void()> body);

} // namespace tarvo::CacheBackgroundTasks
