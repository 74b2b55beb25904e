#pragma once
// A main queue whose time the test advances: scheduled work runs only inside advance(), in the
// order it falls due, with the clock moved to each item's due time.

#include "Concurrency/MainQueue.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace tarvo::test {

class ManualQueue final : public MainQueue {
public:
    // Runs every item due within `ms`, in due order, moving the clock to each.
    void advance(double ms)
    {
        const double target = now + ms;
        for (;;) {
            auto next = std::min_element(items.begin(), items.end(), [](const Item& a, const Item& b) {
                return a.due < b.due || (a.due == b.due && a.seq < b.seq);
            });
            if (next == items.end() || next->due > target)
                break;
            now = next->due;
            std::function<void()> work = std::move(next->work);
            items.erase(next);
            work();
        }
        now = target;
    }
    void runTurn() { advance(0); }

    double now = 0;

protected:
    void schedule(int delayMs, std::function<void()> work) override
    {
        items.push_back({now + delayMs, seq++, std::move(work)});
    }

private:
    struct Item {
        double due;
        int seq;
        std::function<void()> work;
    };
    std::vector<Item> items;
    int seq = 0;
};

} // namespace tarvo::test
