// Which photos still need indexing, and the reconciliation of derivative flags with the cache,
// run off the GUI thread; the idle reconcile publishes what comes back.

#include "State/AppState.h"

#include <QtConcurrent/QtConcurrentRun>

namespace tarvo {

// Both run on the thread pool; the reconciliation honours `stop` (DerivativePresence.h).
QFuture<QList<Asset>> AppState::assetsNeedingIndex(QList<Asset> assets)
{
    return QtConcurrent::run(
        [assets = std::move(assets)] { return DerivativePresence::assetsNeedingIndex(assets); });
}

QFuture<DerivativePresence::Result> AppState::reconcileDerivativePresence(QList<DerivativePresenceRow> rows,
                                                                          std::shared_ptr<Database> database,
                                                                          std::stop_token stop)
{
    return QtConcurrent::run([rows = std::move(rows), database = std::move(database), stop]() mutable {
        return DerivativePresence::reconcile(std::move(rows), database, stop);
    });
}

} // namespace tarvo
