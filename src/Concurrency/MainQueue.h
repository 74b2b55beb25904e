#pragma once
// Deferred work on the GUI thread: a closure run after a delay (0 meaning the next turn of the
// event loop) unless its work item was cancelled first. Replaceable so the tests drive time
// themselves.

#include <functional>
#include <memory>

namespace tarvo {

class WorkItem final {
public:
    WorkItem() = default;
    void cancel()
    {
        if (m_cancelled)
            *m_cancelled = true;
    }
    bool isPending() const { return m_cancelled && !*m_cancelled; }

private:
    friend class MainQueue;
    std::shared_ptr<bool> m_cancelled;
};

class MainQueue {
public:
    virtual ~MainQueue() = default;

    // The event loop's timers.
    static MainQueue& standard();

    WorkItem after(int delayMs, std::function<void()> work);

protected:
    // Runs `work` on the GUI thread once `delayMs` have passed.
    virtual void schedule(int delayMs, std::function<void()> work) = 0;
};

} // namespace tarvo
