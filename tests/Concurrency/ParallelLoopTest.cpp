#include "Concurrency/ParallelLoop.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QThreadPool>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace tarvo;

TEST(ParallelLoop, CallsTheBodyOnceForEveryItem)
{
    for (const std::size_t count : {0UZ, 1UZ, 7UZ, 1000UZ, 100'003UZ}) {
        std::vector<std::atomic<int>> calls(count);
        ParallelLoop::run(count, [&](std::size_t i) { calls[i].fetch_add(1, std::memory_order_relaxed); });
        std::size_t once = 0;
        for (const std::atomic<int>& c : calls)
            once += c.load() == 1 ? 1 : 0;
        EXPECT_EQ(once, count) << count << " items";
    }
}

// The loop runs on the only thread of a pool, and its helpers are asked of that same pool: none
// can start before the loop ends, so the calling thread does every item itself. (A loop that
// waited for its helpers, as a nested blocking map does, would never end here.)
TEST(ParallelLoop, EndsOnAPoolsOnlyThreadWhoseHelpersCannotStart)
{
    auto pool = std::make_unique<QThreadPool>();
    pool->setMaxThreadCount(1);
    std::atomic<std::size_t> done = 0;
    std::atomic<bool> ended = false;
    pool->start([&, helpers = pool.get()] {
        ParallelLoop::run(
            10'000, [&](std::size_t) { done.fetch_add(1, std::memory_order_relaxed); }, *helpers);
        ended = true;
    });
    if (!test::waitUntil([&] { return ended.load(); }, 30'000)) {
        (void)pool.release(); // left behind: destroying it would wait for the stuck loop
        FAIL() << "the loop waited for its helpers";
    }
    EXPECT_EQ(done.load(), 10'000U);
}

TEST(ParallelLoop, ThrowsTheFirstFailureOnceTheCallsBegunHaveReturned)
{
    std::atomic<int> running = 0;
    std::atomic<int> runningAtTheEnd = -1;
    EXPECT_THROW(
        {
            try {
                ParallelLoop::run(100'000, [&](std::size_t i) {
                    running.fetch_add(1);
                    if (i == 500)
                        throw std::runtime_error("unreadable");
                    running.fetch_sub(1);
                });
            } catch (const std::runtime_error&) {
                runningAtTheEnd = running.load() - 1; // the one that threw never left
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(runningAtTheEnd.load(), 0) << "a call was still running when the loop returned";
}
