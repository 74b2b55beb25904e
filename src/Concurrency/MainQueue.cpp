/*
 * Runs closures later through the event loop's timers, sharing one flag between each closure and
 * its WorkItem so that either side can end the wait.
 */
#include "Concurrency/MainQueue.h"

#include <QCoreApplication>
#include <QTimer>

namespace tarvo {

namespace {
class TimerQueue final : public MainQueue {
protected:
    void schedule(int delayMs, std::function<void()> work) override
    {
        QTimer::singleShot(delayMs, QCoreApplication::instance(), std::move(work));
    }
};
} // namespace

MainQueue& MainQueue::standard()
{
    static TimerQueue queue;
    return queue;
}

WorkItem MainQueue::after(int delayMs, std::function<void()> work)
{
    WorkItem item;
    item.m_cancelled = std::make_shared<bool>(false);
    schedule(delayMs, [cancelled = item.m_cancelled, work = std::move(work)] {
        // Set before the work runs, so isPending is already false inside it.
        if (!*cancelled) {
            *cancelled = true;
            work();
        }
    });
    return item;
}

} // namespace tarvo
