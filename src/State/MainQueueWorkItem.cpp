#include "State/MainQueueWorkItem.h"

#include <QTimer>

namespace tarvo {

MainQueueWorkItem::MainQueueWorkItem() = default;
MainQueueWorkItem::~MainQueueWorkItem() = default;

void MainQueueWorkItem::schedule(QObject* context, std::chrono::milliseconds delay,
                                 std::function<void()> work)
{
    cancel();
    work_ = std::move(work);
    // One timer for the item's whole life: the work may schedule the item again from inside its
    // own timeout.
    if (!timer_) {
        timer_ = std::make_unique<QTimer>();
        timer_->setSingleShot(true);
        timer_->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer_.get(), &QTimer::timeout, context, [this] {
            // Empty before the work runs, so the work may schedule the next item itself.
            std::function<void()> due = std::move(work_);
            work_ = nullptr;
            if (due)
                due();
        });
    }
    timer_->start(delay);
}

void MainQueueWorkItem::cancel()
{
    work_ = nullptr;
    if (timer_)
        timer_->stop();
}

bool MainQueueWorkItem::isScheduled() const
{
    return timer_ && timer_->isActive();
}

} // namespace tarvo
