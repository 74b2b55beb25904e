/*
 * Ties a chain's handle to its stop token: cancelling the handle requests the stop through a
 * watcher, while a parent's stop requests it directly.
 */
#include "State/StateTask.h"

namespace tarvo {

// stop_ must exist before parentLink_, whose callback runs during construction if the parent has
// already stopped.
StateTask::StateTask(QObject* context, std::stop_token parent)
    : stop_(std::make_shared<std::stop_source>()), parentLink_(parent, ParentLink{stop_})
{
    promise_.start();
    future_ = promise_.future();
    StateTasks::whenCancelled(context, future_, [stop = stop_] { stop->request_stop(); });
}

StateTask::~StateTask()
{
    finish();
}

void StateTask::finish()
{
    // The destructor calls this again after an explicit finish.
    if (!future_.isFinished())
        promise_.finish();
}

namespace StateTasks {

void whenCancelled(QObject* context, const QFuture<void>& handle, std::function<void()> onCancel)
{
    auto* watcher = new QFutureWatcher<void>(context);
    QObject::connect(watcher, &QFutureWatcherBase::canceled, context, [onCancel = std::move(onCancel)] {
        if (onCancel)
            onCancel();
    });
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, &QObject::deleteLater);
    // Set after connecting, so no signal is missed.
    watcher->setFuture(handle);
}

QFuture<void> finished()
{
    return QtFuture::makeReadyFuture();
}

} // namespace StateTasks

} // namespace tarvo
