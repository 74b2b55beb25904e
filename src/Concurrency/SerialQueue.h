#pragma once
// A labelled queue that runs its work one item at a time, in the order given, on a thread of its
// own: state touched only from the queue needs no further locking.

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tarvo {

class SerialQueue final {
public:
    // What the destructor does with work that has not started yet.
    enum class OnDestroy {
        cancelPending, // drop it (the running item sees its stop token requested)
        drain,         // run all of it, including work the items themselves add
    };

    explicit SerialQueue(QString label, OnDestroy onDestroy = OnDestroy::cancelPending);
    // Never destroy a queue from its own work: it waits for its thread.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const { return label_; }

    // Adds work at the end. Work added once the queue is shutting down by cancellation is dropped.
    void async(std::function<void()> work);

    // Adds work at the end once `delay` has passed, behind whatever was added by then. Until it is
    // due it is not part of the queue: drain() does not wait for it, and a queue being destroyed
    // (in either mode) drops it.
    void asyncAfter(std::chrono::milliseconds delay, std::function<void()> work);

    // Waits until every item added before this call has run or been dropped. On the queue's own
    // thread it returns at once, since waiting there could never end.
    void drain();

    // Drops every item that has not started; answers how many.
    std::size_t cancelPending();

    // True on the queue's own thread.
    bool isCurrent() const;

    // Requested when the queue shuts down by cancellation; long items check it.
    std::stop_token stopToken() const { return stop_.get_token(); }

private:
    void run();

    const QString label_;
    const OnDestroy onDestroy_;
    std::stop_source stop_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<std::function<void()>> items_;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> delayed_;
    std::uint64_t added_ = 0;    // items ever added
    std::uint64_t finished_ = 0; // items run or dropped, in order
    bool closing_ = false;
    std::jthread thread_; // last: it starts once everything above exists
};

} // namespace tarvo
