#pragma once
// One piece of work scheduled to run once on the GUI thread after a delay, which can be called
// off before it runs. Scheduling again replaces what was scheduled; the item is empty again once
// its work has run or was cancelled.

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

class QTimer;

namespace tarvo {

class MainQueueWorkItem final {
public:
    MainQueueWorkItem();
    ~MainQueueWorkItem();
    MainQueueWorkItem(const MainQueueWorkItem&) = delete;
    MainQueueWorkItem& operator=(const MainQueueWorkItem&) = delete;

    // `context` owns the work: it runs on its thread, and never once it is gone. An item serves one
    // context for its whole life.
    void schedule(QObject* context, std::chrono::milliseconds delay, std::function<void()> work);
    void cancel();
    bool isScheduled() const;

private:
    std::unique_ptr<QTimer> timer_;
    std::function<void()> work_;
};

} // namespace tarvo
