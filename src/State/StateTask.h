#pragma once
// GUI-thread work that waits for background work between its steps: opening a folder, a folder
// refresh, an indexing run. Such work is a chain of steps on the GUI thread; each step after a
// wait runs on a later turn of the event loop, once what it waited for has finished, and never
// once the object that owns the chain is gone.
//
// The chain's handle is a QFuture<void>. Whoever holds it may cancel the work: every step looks
// at the handle, and background work started by the chain stops through the task's stop token.
// The handle finishes when the work has ended, by completing or by giving up.

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>

#include <functional>
#include <memory>
#include <stop_token>

namespace tarvo {

class StateTask final {
public:
    // `context` is the object on the GUI thread whose work this is. The stop token is requested
    // on the turn of the loop after the handle was cancelled, and at once when `parent` is.
    explicit StateTask(QObject* context, std::stop_token parent = {});
    // Finishes the handle if the work has not: a chain that is dropped has ended.
    ~StateTask();
    StateTask(const StateTask&) = delete;
    StateTask& operator=(const StateTask&) = delete;

    QFuture<void> handle() const { return future_; }
    bool isCancelled() const { return future_.isCanceled(); }
    std::stop_token stopToken() const { return stop_->get_token(); }
    void finish();

private:
    struct ParentLink {
        std::shared_ptr<std::stop_source> stop;
        void operator()() const { stop->request_stop(); }
    };

    QPromise<void> promise_;
    QFuture<void> future_;
    std::shared_ptr<std::stop_source> stop_;
    std::stop_callback<ParentLink> parentLink_;
};

using StateTaskPtr = std::shared_ptr<StateTask>;

namespace StateTasks {

// Runs `next(future)` on `context`'s thread, on a later turn of its loop, once `future` has
// finished; never when `context` is destroyed first. A cancelled future that never finishes
// never gets its next step.
template <class T, class F> void whenFinished(QObject* context, const QFuture<T>& future, F&& next)
{
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                     [watcher, next = std::forward<F>(next)]() mutable {
                         watcher->deleteLater();
                         next(watcher->future());
                     });
    watcher->setFuture(future);
}

// Calls `onCancel` on `context`'s thread once `handle` has been cancelled; not when it finishes
// uncancelled, nor when `context` is destroyed first.
void whenCancelled(QObject* context, const QFuture<void>& handle, std::function<void()> onCancel);

// A finished handle, for work that has nothing to wait for.
QFuture<void> finished();

// The other side of an asynchronous answer: finishes its future exactly once.
template <class T> class Completion final {
public:
    Completion() : promise_(std::make_shared<QPromise<T>>()) { promise_->start(); }
    QFuture<T> future() const { return promise_->future(); }
    void finish(T value) const
    {
        promise_->addResult(std::move(value));
        promise_->finish();
    }

private:
    std::shared_ptr<QPromise<T>> promise_;
};

template <> class Completion<void> final {
public:
    Completion() : promise_(std::make_shared<QPromise<void>>()) { promise_->start(); }
    QFuture<void> future() const { return promise_->future(); }
    void finish() const { promise_->finish(); }

private:
    std::shared_ptr<QPromise<void>> promise_;
};

} // namespace StateTasks

} // namespace tarvo
