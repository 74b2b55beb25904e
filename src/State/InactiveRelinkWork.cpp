#include "State/InactiveRelinkWork.h"

namespace tarvo {

InactiveRelinkWork::~InactiveRelinkWork()
{
    // The workers hold the catalogue, never the state, and only post back to it; waiting here
    // means that none is still writing to the catalogue while the application shuts down.
    for (QFuture<void>& worker : running_)
        worker.waitForFinished();
}

void InactiveRelinkWork::track(QFuture<void> worker)
{
    running_.removeIf([](const QFuture<void>& running) { return running.isFinished(); });
    running_.append(std::move(worker));
}

} // namespace tarvo
