#include "Store/CacheBackgroundTasks.h"

#include <QPromise>
#include <QThread>
#include <QThreadPool>

#include <memory>

namespace tarvo::CacheBackgroundTasks {

namespace {

QThreadPool& pool()
{
    // Never destroyed: tasks may still run while the process exits. A sweep may wait for a
    // rebuild on the same pool, so the pool allows more threads than tasks normally run.
    static QThreadPool* instance = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(16);
        created->setThreadPriority(QThread::LowPriority);
        created->setObjectName(QStringLiteral("cache-maintenance"));
        return created;
    }();
    return *instance;
}

} // namespace

QFuture<void> start(std::function<void()> body)
{
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    pool().start([promise, body = std::move(body)] {
        body();
        promise->finish();
    });
    return future;
}

} // namespace tarvo::CacheBackgroundTasks
