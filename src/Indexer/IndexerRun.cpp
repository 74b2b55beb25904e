// Indexing runs: photos in list order on a bounded set of worker threads, as many at a time as
// the user's activity allows, reported on the GUI thread in completion order.
#include "Indexer/Indexer.h"
#include "Indexer/InteractionMonitor.h"

#include "Store/Database.h"
#include "Store/DerivativeStore.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPromise>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrent>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace tarvo {

namespace {

// Worker threads shared by every indexing run of the process; each run bounds its own number in
// flight, so the pool only needs room for the largest ceiling.
QThreadPool& workerPool()
{
    static QThreadPool* const pool = [] {
        auto* p = new QThreadPool; // never released: runs may still be winding down at exit
        p->setMaxThreadCount(Indexer::overrideMaxInFlight);
        p->setThreadPriority(QThread::LowPriority);
        return p;
    }();
    return *pool;
}

// Hands `work` to the GUI thread; calls made from one thread arrive in the order they were made.
void postToGuiThread(std::function<void()> work)
{
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
    else
        work();
}

struct Finished {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<Asset> records;
};

} // namespace

void Indexer::runIndexing(const QList<Asset>& assets, const ProcessFunction& process, int ceiling,
                          const InteractionMonitor& monitor, const AssetCallback& onAsset,
                          const ProgressCallback& onProgress, const std::function<bool()>& isCancelled)
{
    const int total = static_cast<int>(assets.size());
    auto report = [&](std::optional<Asset> record, IndexProgress progress) {
        postToGuiThread([onAsset, onProgress, record = std::move(record), progress] {
            if (record && onAsset)
                onAsset(*record);
            if (onProgress)
                onProgress(progress);
        });
    };
    if (total == 0) {
        report(std::nullopt, {0, 0});
        return;
    }
    report(std::nullopt, {0, total});

    auto finished = std::make_shared<Finished>();
    std::size_t next = 0;
    int inFlight = 0;
    int done = 0;
    bool cancelled = false;

    auto allowedNow = [&] {
        const double idle = monitor.idleDuration(InteractionMonitor::now());
        return targetInFlight(idle, ceiling, InteractionMonitor::quietWindow, fullConcurrencyRampDuration);
    };
    // `process` outlives every child: the loop below waits until none is in flight.
    auto startNext = [&] {
        const Asset& asset = assets[static_cast<qsizetype>(next++)];
        ++inFlight;
        workerPool().start([finished, &process, asset] {
            Asset result = process(asset);
            {
                const std::lock_guard guard(finished->lock);
                finished->records.push_back(std::move(result));
            }
            finished->ready.notify_one();
        });
    };

    for (int allowed = allowedNow(); inFlight < allowed && next < static_cast<std::size_t>(assets.size());)
        startNext();

    while (inFlight > 0) {
        Asset record;
        {
            std::unique_lock guard(finished->lock);
            finished->ready.wait(guard, [&] { return !finished->records.empty(); });
            record = std::move(finished->records.front());
            finished->records.pop_front();
        }
        --inFlight;
        if (cancelled || (isCancelled && isCancelled())) {
            cancelled = true; // the photos still in flight finish, but nothing more is reported
            continue;
        }
        for (const int allowed = allowedNow();
             inFlight < allowed && next < static_cast<std::size_t>(assets.size());)
            startNext();
        ++done;
        report(std::move(record), {done, total});
    }
}

Indexer::Indexer(std::shared_ptr<Database> database) : m_database(std::move(database))
{
    m_runThreads.setMaxThreadCount(4); // coordinators only wait; a fifth run queues behind them
}

Indexer::~Indexer()
{
    m_stop.request_stop();
    m_runThreads.waitForDone();
}

QFuture<void> Indexer::index(QList<Asset> assets, AssetCallback onAsset, ProgressCallback onProgress)
{
    std::shared_ptr<Database> database = m_database;
    return QtConcurrent::run(&m_runThreads, [assets = std::move(assets), onAsset = std::move(onAsset),
                                             onProgress = std::move(onProgress), database,
                                             stop = m_stop.get_token()](QPromise<void>& promise) {
        if (!assets.isEmpty())
            DerivativeStore::prepareCacheRootForWrite(); // each photo asks again; this warms it
        runIndexing(
            assets, [&database](const Asset& asset) { return process(asset, *database); }, maxInFlight(),
            InteractionMonitor::shared(), onAsset, onProgress,
            [&promise, &stop] { return promise.isCanceled() || stop.stop_requested(); });
    });
}

} // namespace tarvo
