/*
 * Carries progress from a worker to the context's thread and ends each operation with one last
 * publication. A report leaves its pair in the sink and posts a drain; the drain passes the pair
 * through the throttle to the caller's callback. When the body returns, operationReturned is
 * posted the same way, publishes the final pair if cancelling has not done so, and then calls
 * onFinished. Sink fields are guarded by its mutex, while the throttle and the two publication
 * flags belong to the context's thread and have no lock.
 */
#include "Export/ExportTasks.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace tarvo::ExportTasks {

void ProgressSink::report(std::int64_t done, std::int64_t total)
{
    std::function<void()> wake;
    {
        const std::lock_guard lock(mutex_);
        if (finished_)
            return;
        pending_ = ProgressPair{done, total};
        // One drain is queued at a time: a hundred reports before the context's thread gets round
        // to it cost one event, and that drain finds the newest pair.
        if (!drainQueued_ && wake_) {
            drainQueued_ = true;
            wake = wake_;
        }
    }
    if (wake)
        wake();
}

bool ProgressThrottle::offer(ProgressPair pair, Clock::time_point now)
{
    newestSeen_ = pair;
    newestUnpublished_ = pair;
    // With pairs at 0, 50 and 80 ms, the first is published, the second held back and the third
    // published, being 80 ms after the first. Were the second the last to come, finalPair would
    // deliver it.
    if (lastPublication_ && now - *lastPublication_ < interval)
        return false;
    lastPublication_ = now;
    newestUnpublished_.reset();
    return true;
}

ProgressPair ProgressThrottle::finalPair() const
{
    return newestUnpublished_.value_or(newestSeen_.value_or(ProgressPair{0, 0}));
}

namespace ExportProgressProbe {
namespace {
std::mutex armedMutex, countMutex;
bool armed = false;
int count = 0;
} // namespace

void arm()
{
    {
        const std::lock_guard lock(countMutex);
        count = 0;
    }
    // Armed only after the count is back at zero, so the reset cannot wipe out a publication
    // counted under this arming.
    const std::lock_guard lock(armedMutex);
    armed = true;
}

int disarmAndTake()
{
    {
        const std::lock_guard lock(armedMutex);
        armed = false;
    }
    const std::lock_guard lock(countMutex);
    return std::exchange(count, 0);
}

void noteUIPublish()
{
    bool isArmed = false;
    {
        const std::lock_guard lock(armedMutex);
        isArmed = armed;
    }
    if (isArmed) {
        const std::lock_guard lock(countMutex);
        ++count;
    }
}
} // namespace ExportProgressProbe

int sidecarConcurrency()
{
    return std::clamp(QThread::idealThreadCount(), 1, 8);
}

QThreadPool& blockingIOPool()
{
    // Never destroyed: a QThreadPool's destructor waits for its threads, and one stuck on a disk
    // would hold up the end of the process.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        // Enough for every photo of several overlapping runs to block at once.
        p->setMaxThreadCount(std::max(16, QThread::idealThreadCount() * 2));
        return p;
    }();
    return *pool;
}

namespace {
// Operations wait on their photos' work: they get workers of their own so they never hold the
// threads that work needs.
QThreadPool& operationPool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        // A fifth operation waits in the queue until one of four running ones returns.
        p->setMaxThreadCount(4);
        return p;
    }();
    return *pool;
}
} // namespace

ProgressRelay::ProgressRelay(QObject* context, OnProgress onProgress, std::function<void()> onFinished)
    : context_(context), onProgress_(std::move(onProgress)), onFinished_(std::move(onFinished))
{
}

ProgressRelay::~ProgressRelay() = default;

void ProgressRelay::start(QObject* context, OnProgress onProgress,
                          std::function<void(ProgressSink&, std::stop_token)> body,
                          std::function<void()> onFinished, std::stop_token cancel)
{
    std::shared_ptr<ProgressRelay> relay(
        new ProgressRelay(context, std::move(onProgress), std::move(onFinished)));
    // The wake function and the cancel callback are stored in the relay itself; a strong pointer
    // in them would keep it alive for ever. The worker's lambda holds the strong one.
    const std::weak_ptr<ProgressRelay> weak = relay;
    relay->sink_.wake_ = [weak] {
        if (auto self = weak.lock())
            self->post([self] { self->drain(); });
    };
    if (cancel.stop_possible()) {
        // If the token is already stopped, the callback runs right here. cancelled is then queued
        // before the operation starts, and the final pair is (0, 0).
        relay->cancelCallback_ = std::make_unique<std::stop_callback<std::function<void()>>>(
            cancel, std::function<void()>([weak] {
                if (auto self = weak.lock())
                    self->post([self] { self->cancelled(); });
            }));
    }
    (void)QtConcurrent::run(&operationPool(), [relay, body = std::move(body)] {
        body(relay->sink_, relay->operationStop_.get_token());
        relay->post([relay] { relay->operationReturned(); });
    });
}

void ProgressRelay::post(std::function<void()> work)
{
    // Queued even when called on the context's own thread, so work runs in the order it was posted
    // and never inside report.
    QMetaObject::invokeMethod(context_, std::move(work), Qt::QueuedConnection);
}

void ProgressRelay::drain()
{
    std::optional<ProgressPair> pair;
    {
        const std::lock_guard lock(sink_.mutex_);
        pair = std::exchange(sink_.pending_, std::nullopt);
        // Cleared under the same lock that takes the pair: a report coming later sees false and
        // queues a new drain, so its pair is not stranded.
        sink_.drainQueued_ = false;
    }
    if (pair)
        consume(*pair);
}

void ProgressRelay::consume(ProgressPair pair)
{
    // Drains queued before a cancellation still arrive after it; their pairs are dropped here.
    if (!consuming_)
        return;
    if (throttle_.offer(pair, ProgressThrottle::Clock::now())) {
        onProgress_(pair.first, pair.second);
        ExportProgressProbe::noteUIPublish();
    }
}

void ProgressRelay::publishFinal()
{
    if (finalPublished_)
        return;
    // Both flags are set before the callback runs, so nothing it sets off can publish again.
    consuming_ = false;
    finalPublished_ = true;
    const ProgressPair pair = throttle_.finalPair();
    onProgress_(pair.first, pair.second);
    ExportProgressProbe::noteUIPublish();
}

void ProgressRelay::cancelled()
{
    if (finalPublished_)
        return;
    // Published before the operation is told to stop, so the callback gets its last pair without
    // waiting for running work. onFinished still waits for operationReturned.
    publishFinal();
    operationStop_.request_stop();
}

void ProgressRelay::operationReturned()
{
    // The sink ends here; a pair it still holds is delivered before the end.
    std::optional<ProgressPair> pair;
    {
        const std::lock_guard lock(sink_.mutex_);
        // Set under the lock that takes the last pair, so a competing report is either delivered
        // below or dropped.
        sink_.finished_ = true;
        pair = std::exchange(sink_.pending_, std::nullopt);
    }
    if (pair)
        consume(*pair);
    publishFinal();
    cancelCallback_.reset();
    // Emptied as it is called, which lets go of what the function captured.
    if (onFinished_)
        std::exchange(onFinished_, nullptr)();
}

} // namespace tarvo::ExportTasks
