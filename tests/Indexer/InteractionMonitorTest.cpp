/*
 * Checks how a monitor turns the time of the last noted interaction into an idle time and a
 * remaining back-off. The tests pass their own instants both when noting and when asking, so none
 * of them has to sleep. The last test shares one monitor between a writer and several readers.
 */
#include "Indexer/InteractionMonitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tarvo {
namespace {

using Seconds = InteractionMonitor::Seconds;

TEST(InteractionMonitorTest, FreshMonitorIsLongIdleWithoutBackoff)
{
    InteractionMonitor monitor;
    const auto now = InteractionMonitor::now();
    EXPECT_GT(monitor.idleDuration(now), 1e9);
    EXPECT_EQ(monitor.backoffRemaining(now, 0.5), 0.0);
}

TEST(InteractionMonitorTest, IdleAndBackoffAfterAnInteraction)
{
    InteractionMonitor monitor;
    const auto t = InteractionMonitor::now();
    monitor.noteInteraction(t);
    struct Case {
        double after, idle, backoff;
    };
    // Back-off is 0.5 less the time passed, but not below zero: after 0.2 seconds 0.3 remain. With
    // the clock at -1 the idle time stops at 0, while the back-off grows to 0.5 + 1 = 1.5.
    for (const Case c : {Case{0, 0, 0.5},
                         {0.2, 0.2, 0.3},
                         {0.5, 0.5, 0},
                         {2, 2, 0},
                         // the clock stepped back by one second
                         {-1, 0, 1.5}}) {
        const auto now = t + Seconds(c.after);
        EXPECT_NEAR(monitor.idleDuration(now), c.idle, 1e-6) << c.after;
        EXPECT_NEAR(monitor.backoffRemaining(now, 0.5), c.backoff, 1e-6) << c.after;
    }
}

TEST(InteractionMonitorTest, EarlierDateStillReplacesTheStoredOne)
{
    InteractionMonitor monitor;
    const auto t = InteractionMonitor::now();
    monitor.noteInteraction(t);
    // The latest call wins, not the latest date.
    monitor.noteInteraction(t - Seconds(10));
    EXPECT_EQ(monitor.lastInteraction(), t - Seconds(10));
}

TEST(InteractionMonitorTest, ReadersNeverSeeATornDate)
{
    InteractionMonitor monitor;
    const auto a = InteractionMonitor::Instant(Seconds(1000.0));
    const auto b = InteractionMonitor::Instant(Seconds(123456789.25));
    // Noted before any reader starts, so the fresh monitor's initial date is not counted as torn.
    monitor.noteInteraction(a);
    std::atomic<bool> stop = false;
    std::atomic<int> torn = 0;
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            while (!stop) {
                const auto seen = monitor.lastInteraction();
                if (seen != a && seen != b)
                    ++torn;
            }
        });
    for (int i = 0; i < 200000; ++i)
        monitor.noteInteraction(i % 2 ? a : b);
    // Readers loop until this is set, so it must precede the joins.
    stop = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(torn, 0);
}

} // namespace
} // namespace tarvo
