/*
 * Runs queued closures one after another on a single thread, which sleeps on wake_ until an item
 * is added, a delay expires or the queue closes. The mutex guards the item lists and counters, and
 * it is released while an item runs, so items may add further work. Waiters in drain compare
 * finished_ with added_ and are woken through done_.
 */
#include "Concurrency/SerialQueue.h"

#include <QLoggingCategory>

#include <exception>

namespace tarvo {

Q_LOGGING_CATEGORY(lcConcurrency, "tarvo.concurrency")

SerialQueue::SerialQueue(QString label, OnDestroy onDestroy)
    : label_(std::move(label)), onDestroy_(onDestroy), thread_([this] { run(); })
{
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        delayed_.clear();
        if (onDestroy_ == OnDestroy::cancelPending) {
            // Dropped items count as finished, otherwise a drain waiting for them would never end.
            finished_ += items_.size();
            items_.clear();
            stop_.request_stop();
        }
    }
    wake_.notify_all();
    done_.notify_all();
    thread_.join();
}

void SerialQueue::async(std::function<void()> work)
{
    {
        std::lock_guard lock(mutex_);
        if (closing_ && onDestroy_ == OnDestroy::cancelPending)
            return;
        items_.push_back(std::move(work));
        ++added_;
    }
    wake_.notify_one();
}

void SerialQueue::asyncAfter(std::chrono::milliseconds delay, std::function<void()> work)
{
    {
        std::lock_guard lock(mutex_);
        if (closing_)
            return;
        delayed_.emplace(std::chrono::steady_clock::now() + delay, std::move(work));
    }
    wake_.notify_one();
}

void SerialQueue::drain()
{
    if (isCurrent())
        return;
    std::unique_lock lock(mutex_);
    // Fixed at entry, so later additions do not prolong the wait: with added_ at 5 and finished_
    // at 2 it waits for 5, even if added_ then grows to 7.
    const std::uint64_t target = added_;
    done_.wait(lock, [&] { return finished_ >= target; });
}

std::size_t SerialQueue::cancelPending()
{
    std::size_t dropped = 0;
    {
        std::lock_guard lock(mutex_);
        // Delayed work is reported as dropped but left out of finished_, because it enters added_
        // only when it falls due.
        dropped = items_.size() + delayed_.size();
        finished_ += items_.size();
        items_.clear();
        delayed_.clear();
    }
    done_.notify_all();
    return dropped;
}

bool SerialQueue::isCurrent() const
{
    return std::this_thread::get_id() == thread_.get_id();
}

void SerialQueue::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        // Delayed work that is due joins the end of the queue, in the order it fell due.
        const auto now = std::chrono::steady_clock::now();
        while (!delayed_.empty() && delayed_.begin()->first <= now) {
            items_.push_back(std::move(delayed_.begin()->second));
            delayed_.erase(delayed_.begin());
            ++added_;
        }
        if (items_.empty()) {
            if (closing_)
                return; // nothing left to run
            if (delayed_.empty())
                wake_.wait(lock);
            else
                wake_.wait_until(lock, std::chrono::steady_clock::time_point(delayed_.begin()->first));
            // Starts over after any wake-up, since it may be spurious or stem from delayed work
            // due sooner than the one waited for.
            continue;
        }
        std::function<void()> work = std::move(items_.front());
        items_.pop_front();
        lock.unlock();
        try {
            // An exception leaving the thread function would end the process, so it is logged and
            // the queue goes on.
            work();
        } catch (const std::exception& error) {
            qCWarning(lcConcurrency) << "work on" << label_ << "threw:" << error.what();
        } catch (...) {
            qCWarning(lcConcurrency) << "work on" << label_ << "threw";
        }
        work = nullptr; // release what the item captured before it counts as finished
        lock.lock();
        ++finished_;
        done_.notify_all();
    }
}

} // namespace tarvo
