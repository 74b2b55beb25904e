#pragma once
// The shape every export and copy run shares: the operation runs off the GUI thread, works on a
// bounded number of photos at a time, reports (done, total) progress that reaches the GUI thread
// at a bounded rate with one final publication, and hands back its summary.

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QThreadPool>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace tarvo::ExportTasks {

using ProgressPair = std::pair<std::int64_t, std::int64_t>; // done, total
using OnProgress = std::function<void(std::int64_t done, std::int64_t total)>;

// How an operation reports progress: never blocks, never fails. It holds at most one pair the
// consumer has not taken; a newer pair replaces it. Pairs after the end are dropped.
class ProgressSink final {
public:
    void report(std::int64_t done, std::int64_t total);

private:
    friend class ProgressRelay;
    std::mutex mutex_;
    std::optional<ProgressPair> pending_;
    bool finished_ = false;
    bool drainQueued_ = false;
    std::function<void()> wake_; // asks the consumer to take the pending pair
};

// The publication rule on its own: a pair is published when at least `interval` passed since the
// last publication; the final publication carries the newest pair not yet published, else the
// newest seen, else (0, 0). No timer: a held-back pair waits for a later pair or the end.
class ProgressThrottle final {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::microseconds interval{75000};

    // True when `pair`, received at `now`, is to be published now.
    bool offer(ProgressPair pair, Clock::time_point now);
    ProgressPair finalPair() const;

private:
    std::optional<Clock::time_point> lastPublication_;
    std::optional<ProgressPair> newestUnpublished_;
    std::optional<ProgressPair> newestSeen_;
};

// Counts progress publications to the interface while armed, for the export benchmark.
namespace ExportProgressProbe {
void arm();
int disarmAndTake();
void noteUIPublish();
} // namespace ExportProgressProbe

// Photos written or cleared at once: min(max(processors, 1), 8).
int sidecarConcurrency();

// The pool blocking file work of the sidecar phase runs on; it never waits on other work.
QThreadPool& blockingIOPool();

// Runs `body` on a worker and relays its progress to `context`'s thread; see runDetachedWithProgress.
class ProgressRelay final : public std::enable_shared_from_this<ProgressRelay> {
public:
    static void start(QObject* context, OnProgress onProgress,
                      std::function<void(ProgressSink&, std::stop_token)> body,
                      std::function<void()> onFinished, std::stop_token cancel);

    ~ProgressRelay();

private:
    ProgressRelay(QObject* context, OnProgress onProgress, std::function<void()> onFinished);
    void post(std::function<void()> work);
    void drain();
    void consume(ProgressPair pair);
    void publishFinal();
    void cancelled();
    void operationReturned();

    QObject* context_;
    OnProgress onProgress_;
    std::function<void()> onFinished_;
    ProgressSink sink_;
    std::stop_source operationStop_;
    std::unique_ptr<std::stop_callback<std::function<void()>>> cancelCallback_;
    // GUI-thread state.
    ProgressThrottle throttle_;
    bool consuming_ = true;
    bool finalPublished_ = false;
};

// Runs `operation` on a worker of its own (not tied to the caller) and returns a future of its
// result. `onProgress` runs on `context`'s thread, at most every 75 ms as pairs arrive, then exactly
// once more at the end, always before the future finishes and never after. Stopping `cancel` stops
// the publication at once (the final one carries what arrived before), stops the operation's
// token, and the future still finishes with the operation's (partial) result.
template <class R>
QFuture<R> runDetachedWithProgress(QObject* context, OnProgress onProgress,
                                   std::function<R(ProgressSink&, std::stop_token)> operation,
                                   std::stop_token cancel = {})
{
    auto promise = std::make_shared<QPromise<R>>();
    auto result = std::make_shared<std::optional<R>>();
    promise->start();
    QFuture<R> future = promise->future();
    ProgressRelay::start(
        context, std::move(onProgress),
        [operation = std::move(operation), result](ProgressSink& sink, std::stop_token stop) {
            result->emplace(operation(sink, stop));
        },
        [promise, result] {
            promise->addResult(std::move(**result));
            promise->finish();
        },
        std::move(cancel));
    return future;
}

// Applies `operation` to `items` with at most `limit` in flight, starting them in order, and hands
// each result to `onResult` on the calling thread, one at a time, in the order they finish. Once
// `isCancelled` answers true no further item starts; running ones finish and are handed over.
// Blocks until every started operation has been handed over.
template <class I, class Operation, class OnResult>
void runBoundedConcurrent(const std::vector<I>& items, int limit, const std::function<bool()>& isCancelled,
                          Operation operation, OnResult onResult)
{
    using O = std::invoke_result_t<Operation&, const I&>;
    if (limit <= 0 || items.empty())
        return;
    QThreadPool pool;
    pool.setMaxThreadCount(limit);
    std::mutex mutex;
    std::condition_variable finished;
    std::deque<O> results;
    size_t next = 0;
    int inFlight = 0;
    const auto cancelled = [&] { return isCancelled && isCancelled(); };
    const auto addNext = [&] {
        if (cancelled() || next >= items.size())
            return;
        const I* item = &items[next++];
        ++inFlight;
        pool.start([&, item] {
            O out = operation(*item);
            {
                const std::lock_guard lock(mutex);
                results.push_back(std::move(out));
            }
            finished.notify_one();
        });
    };
    for (size_t i = 0; i < std::min(items.size(), static_cast<size_t>(limit)); ++i)
        addNext();
    while (inFlight > 0) {
        std::optional<O> out;
        {
            std::unique_lock lock(mutex);
            finished.wait(lock, [&] { return !results.empty(); });
            out.emplace(std::move(results.front()));
            results.pop_front();
        }
        --inFlight;
        onResult(std::move(*out));
        addNext();
    }
    pool.waitForDone();
}

// Runs `work` on the blocking-IO pool and waits for its result. Never call it on the GUI thread.
template <class Work> auto runBlockingIO(Work work) -> std::invoke_result_t<Work&>
{
    using R = std::invoke_result_t<Work&>;
    // The result travels in a shared state that each side keeps alive as long as it needs it:
    // the caller may return the moment the value is in, while the worker is still letting go of
    // whatever it signalled with, so nothing the worker touches may live on the caller's stack.
    auto promise = std::make_shared<std::promise<R>>();
    std::future<R> result = promise->get_future();
    blockingIOPool().start([promise, &work] {
        try {
            promise->set_value(work());
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    return result.get();
}

} // namespace tarvo::ExportTasks
