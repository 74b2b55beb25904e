#pragma once
// At most one background rebuild of the cache manifest per cache root at a time.

#include <QFuture>
#include <QString>

#include <memory>
#include <optional>

namespace tarvo {

class Database;

namespace CacheManifestRebuildFlight {

// Starts a background rebuild of the root's manifest unless one runs; true when it started one.
// Without a catalogue nothing starts.
bool schedule(const QString& root, const std::shared_ptr<Database>& database);

// The running rebuild of the root, keyed by its standardised path.
std::optional<QFuture<void>> inFlight(const QString& root);

// Blocks until no rebuild of the root runs; false when the timeout (seconds) passed first.
bool waitIdle(const QString& root, double timeoutSeconds);

} // namespace CacheManifestRebuildFlight

} // namespace tarvo
