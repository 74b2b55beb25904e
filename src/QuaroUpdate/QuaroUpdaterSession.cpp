/*
 * Builds the table of closures through which the updater drives the engine. The closures of a
 * standard table share one host that holds a started engine, and a factory kept in a process-wide
 * slot can replace that table. A newly installed factory affects only the sessions made after it.
 */
#include "QuaroUpdate/QuaroUpdaterSession.h"

#include <QMetaObject>

#include <memory>
#include <mutex>

namespace quaro {

namespace {

// Keeps the engine alive as long as any closure of its session.
class LiveUpdaterHost final {
public:
    LiveUpdaterHost(QuaroUpdateEngineDelegate* delegate, QuaroUpdateEngineConfiguration configuration)
        : controller(delegate, std::move(configuration))
    {
        controller.start();
    }
    ~LiveUpdaterHost()
    {
        // This body runs before the members are destroyed, so the handlers are cut off while the
        // engine is still whole and cannot be called during its teardown.
        for (const QMetaObject::Connection& connection : cancellables)
            QObject::disconnect(connection);
    }

    QuaroUpdateEngine controller;
    std::vector<QMetaObject::Connection> cancellables;
};

std::mutex& factoryLock()
{
    static std::mutex lock;
    return lock;
}

QuaroUpdaterSession::Factory& factorySlot()
{
    static QuaroUpdaterSession::Factory factory;
    return factory;
}

} // namespace

QuaroUpdaterSession QuaroUpdaterSession::standard(QuaroUpdateEngineDelegate* delegate,
                                                  QuaroUpdateEngineConfiguration configuration)
{
    auto host = std::make_shared<LiveUpdaterHost>(delegate, std::move(configuration));
    return {
        [host](bool on) { host->controller.setAutomaticallyChecksForUpdates(on); },
        [host](bool on) { host->controller.setSendsSystemProfile(on); },
        [host] { return host->controller.canCheckForUpdates(); },
        [host] { return host->controller.sessionInProgress(); },
        [host] { host->controller.checkForUpdates(); },
        [host] { host->controller.checkForUpdatesInBackground(); },
        [host](std::function<void(bool)> handler) {
            // The direct call has to come before the connection, which moves the handler away and
            // leaves it empty.
            handler(host->controller.canCheckForUpdates());
            host->cancellables.push_back(QObject::connect(&host->controller,
                                                          &QuaroUpdateEngine::canCheckForUpdatesChanged,
                                                          &host->controller, std::move(handler)));
        },
    };
}

QuaroUpdaterSession QuaroUpdaterSession::make(QuaroUpdateEngineDelegate* delegate)
{
    // The factory is copied under the lock but called after its release, so it may itself call
    // install() or reset() without deadlocking on the non-recursive mutex.
    Factory factory;
    {
        std::lock_guard guard(factoryLock());
        factory = factorySlot();
    }
    return factory ? factory(delegate) : standard(delegate);
}

void QuaroUpdaterSession::install(Factory factory)
{
    std::lock_guard guard(factoryLock());
    factorySlot() = std::move(factory);
}

void QuaroUpdaterSession::reset()
{
    // An empty function tests false in make(), which then falls back to standard().
    install({});
}

} // namespace quaro
