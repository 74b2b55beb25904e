#include "Store/CacheBackgroundTasks.h"

#include <QPromise>
#include <QThread>
#include <QThreadPool>

#include <memory>

namespace tarvo::CacheBackgroundTasks {

namespace {

// Never destroyed: tasks may still run while the process exits.
QThreadPool* makePool(int threads, const QString& name)
{
    auto* created = new QThreadPool;
    created->setMaxThreadCount(threads);
    created->setThreadPriority(QThread::LowPriority);
    created->setObjectName(name);
    return created;
}

// A sweep or an eviction pass may wait for a rebuild, which runs on the rebuild pool: work on
// this pool never waits for a thread of this pool.
QThreadPool& pool()
{
    static QThreadPool* instance = makePool(16, QStringLiteral("cache-maintenance"));
    return *instance;
}

QThreadPool& rebuildPool()
{
    static QThreadPool* instance = makePool(4, QStringLiteral("cache-manifest-rebuild"));
    return *instance;
}

QFuture<void> startOn(QThreadPool& on, std::function<void()> body)
{
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    on.start([promise, body = std::move(body)] {
        body();
        promise->finish();
    });
    return future;
}

} // namespace

QFuture<void> start(std::function<void()> body)
{
    return startOn(pool(), std::move(body));
}

QFuture<void> startRebuild(std::function<void()> body)
{
    return startOn(rebuildPool(), std::move(body));
}

} // namespace tarvo::CacheBackgroundTasks
