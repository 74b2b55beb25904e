#include "Concurrency/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace tarvo::MainThread {

bool isCurrent()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && app->thread() == QThread::currentThread();
}

void post(std::function<void()> work)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

void post(QObject* context, std::function<void()> work)
{
    // A queued call aimed at `context` is discarded with it when it is destroyed first.
    if (context != nullptr)
        QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

namespace detail {

bool runsInline()
{
    return QCoreApplication::instance() == nullptr || isCurrent();
}

bool runBlocking(const std::function<void()>& work)
{
    bool ran = false;
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return false;
    // A blocking queued call is released even when its event is discarded unrun.
    QMetaObject::invokeMethod(
        app,
        [&] {
            work();
            ran = true;
        },
        Qt::BlockingQueuedConnection);
    return ran;
}

} // namespace detail

} // namespace tarvo::MainThread
