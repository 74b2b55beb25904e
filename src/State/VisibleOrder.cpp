// When the visible order is computed off the GUI thread, and whether a result may still be
// installed.

#include "State/VisibleOrder.h"

#include "State/StateTask.h"

#include <QtConcurrent/QtConcurrent>

#include <optional>

namespace tarvo {

VisibleOrder::VisibleOrder(Services services) : services_(std::move(services))
{
    delayTimer_.setSingleShot(true);
    delayTimer_.setInterval(delayedRecomputeMs);
    QObject::connect(&delayTimer_, &QTimer::timeout, services_.context,
                     [this] { services_.delayedRecompute(); });
}

VisibleOrder::~VisibleOrder()
{
    computeStop_.request_stop();
}

QList<Asset> VisibleOrder::takeItems()
{
    QList<Asset> items = std::move(applied_.items);
    applied_.items = QList<Asset>();
    return items;
}

void VisibleOrder::startOffMain()
{
    const std::uint64_t generation = computeGeneration_.bump();
    OrderComputeSnapshot snapshot = services_.snapshot();

    computeStop_.request_stop();
    computeTask_.cancel();
    computeStop_ = std::stop_source();
    computeInFlight_ = true;

    const std::stop_token stop = computeStop_.get_token();
    // The worker owns its snapshot and touches nothing of the state. Its result comes back on a
    // later turn of the GUI loop, even when the work finished before anyone waited for it (a
    // request is never installed underneath the call that made it), and never once the context
    // is gone.
    QFuture<std::optional<OrderComputeResult>> work =
        QtConcurrent::task(
            [snapshot = std::move(snapshot), stop] { return OrderComputer::compute(snapshot, stop); })
            .withPriority(1)
            .spawn();
    computeTask_ = QFuture<void>(work);
    StateTasks::whenFinished(services_.context, work,
                             [this, generation](const QFuture<std::optional<OrderComputeResult>>& done) {
                                 if (done.isCanceled() || done.resultCount() == 0)
                                     return;
                                 std::optional<OrderComputeResult> result = done.result();
                                 if (!result)
                                     return;
                                 services_.deliver(std::move(*result), generation);
                             });
}

void VisibleOrder::cancel()
{
    computeGeneration_.bump();
    computeStop_.request_stop();
    computeTask_.cancel();
    computeTask_ = {};
    computeInFlight_ = false;
}

bool VisibleOrder::acceptResult(std::uint64_t generation)
{
    if (!computeGeneration_.isCurrent(generation))
        return false; // overtaken by a newer request or called off
    computeInFlight_ = false;
    return true;
}

} // namespace tarvo
