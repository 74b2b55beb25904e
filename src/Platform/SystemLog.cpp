/*
 * Writes each error to syslog, which the first call opens, and then hands the same category and
 * message to the observer, if one is set.
 */
#include "Platform/SystemLog.h"

#include <mutex>

#include <syslog.h>

namespace tarvo::SystemLog {
namespace {

std::mutex& observerLock()
{
    static std::mutex lock;
    return lock;
}

std::function<void(const QString&, const QString&)>& observer()
{
    static std::function<void(const QString&, const QString&)> current;
    return current;
}

void openOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { openlog(TARVO_BUNDLE_ID, LOG_PID, LOG_USER); });
}

} // namespace

void error(const QString& category, const QString& message)
{
    openOnce();
    const QByteArray line = ("[" % category % "] " % message).toUtf8();
    // The text goes in as an argument, never as the format: it may hold '%' from file names.
    syslog(LOG_ERR, "%s", line.constData());

    std::function<void(const QString&, const QString&)> copy;
    {
        // The copy is called after the lock is released, so an observer may itself call error() or
        // replace the observer without deadlocking on the non-recursive mutex.
        std::lock_guard guard(observerLock());
        copy = observer();
    }
    if (copy)
        copy(category, message);
}

void setObserverForTesting(std::function<void(const QString&, const QString&)> newObserver)
{
    std::lock_guard guard(observerLock());
    observer() = std::move(newObserver);
}

} // namespace tarvo::SystemLog
