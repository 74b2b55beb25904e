/*
 * Exercises a queue that runs closures one at a time on a thread of its own: ordering, draining,
 * cancelling, delayed work and destruction. Latches hold an item at a known point, so the counts
 * checked do not depend on timing. Results are mostly read after drain or after the queue's scope
 * has closed, when the items that write them have finished.
 */
#include "Concurrency/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

using namespace tarvo;

TEST(SerialQueue, RunsOneItemAtATimeInOrderOffTheCallingThread)
{
    SerialQueue queue(QStringLiteral("com.quaro.tarvo.test"));
    EXPECT_EQ(queue.label(), QStringLiteral("com.quaro.tarvo.test"));
    EXPECT_FALSE(queue.isCurrent());

    std::atomic<int> running = 0;
    std::atomic<int> mostAtOnce = 0;
    std::mutex mutex;
    std::vector<std::pair<int, int>> seen; // (producer, sequence)
    bool allOnQueue = true;

    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < 200; ++i)
                queue.async([&, p, i] {
                    // An item counts itself in here and out at its end, so two overlapping items
                    // would make one of them see 2.
                    const int now = ++running;
                    mostAtOnce = std::max(mostAtOnce.load(), now);
                    {
                        std::lock_guard lock(mutex);
                        seen.emplace_back(p, i);
                        allOnQueue = allOnQueue && queue.isCurrent();
                    }
                    --running;
                });
        });
    for (auto& producer : producers)
        producer.join();
    // Joining the producers first puts all 4 × 200 items in the queue before drain starts to wait;
    // after it, seen can be read without the mutex.
    queue.drain();

    ASSERT_EQ(seen.size(), 800u);
    EXPECT_EQ(mostAtOnce.load(), 1);
    EXPECT_TRUE(allOnQueue);
    std::vector<int> next(4, 0);
    // Producers may interleave, but after (2, 0) and (2, 1) next[2] is 2, so the next pair of
    // producer 2 has to be (2, 2).
    for (const auto& [p, i] : seen)
        EXPECT_EQ(i, next[p]++) << "items of one producer keep their order";
}

TEST(SerialQueue, DrainOnItsOwnThreadDoesNotDeadlock)
{
    SerialQueue queue(QStringLiteral("self"));
    std::atomic<bool> ran = false;
    queue.async([&] {
        // Called from an item of the queue itself, drain cannot wait for that item to finish; it
        // has to return for ran to be set.
        queue.drain();
        ran = true;
    });
    queue.drain();
    EXPECT_TRUE(ran);
}

TEST(SerialQueue, DestructorDrainsOrCancels)
{
    for (const auto mode : {SerialQueue::OnDestroy::drain, SerialQueue::OnDestroy::cancelPending}) {
        std::atomic<int> ran = 0;
        std::atomic<bool> sawStop = false;
        std::latch started(1);
        {
            SerialQueue queue(QStringLiteral("shutdown"), mode);
            queue.async([&] {
                started.count_down();
                if (mode == SerialQueue::OnDestroy::cancelPending) {
                    // Hold the queue busy until the destructor has cancelled.
                    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    // The deadline turns a stop that never arrives into a failed check rather than
                    // a hang.
                    while (!queue.stopToken().stop_requested() && std::chrono::steady_clock::now() < deadline)
                        std::this_thread::yield();
                    sawStop = queue.stopToken().stop_requested();
                }
                ++ran;
            });
            for (int i = 0; i < 10; ++i)
                queue.async([&] { ++ran; });
            // The first item must be running before the queue goes out of scope; still waiting, it
            // could be cancelled with the others and ran would end at 0 instead of 1.
            started.wait();
        }
        if (mode == SerialQueue::OnDestroy::drain) {
            // The first item and the ten queued behind it.
            EXPECT_EQ(ran.load(), 11) << "draining runs everything queued";
        } else {
            EXPECT_TRUE(sawStop.load());
            EXPECT_EQ(ran.load(), 1) << "cancelling lets only the running item finish";
        }
    }
}

TEST(SerialQueue, CancelPendingDropsWaitingItemsAndReleasesDrain)
{
    SerialQueue queue(QStringLiteral("cancel"));
    std::latch started(1);
    std::latch release(1);
    std::atomic<int> ran = 0;
    queue.async([&] {
        started.count_down();
        release.wait();
        ++ran;
    });
    for (int i = 0; i < 5; ++i)
        queue.async([&] { ++ran; });
    started.wait();
    // The first item is already running, held by the release latch, so only the five behind it
    // count as pending.
    EXPECT_EQ(queue.cancelPending(), 5u);
    release.count_down();
    queue.drain();
    EXPECT_EQ(ran.load(), 1);
    queue.async([&] { ++ran; });
    queue.drain();
    EXPECT_EQ(ran.load(), 2) << "the queue keeps working after a cancel";
}

TEST(SerialQueue, DelayedWorkRunsOnceDueBehindWhatWasQueuedAndIsDroppedWithTheQueue)
{
    std::mutex mutex;
    std::vector<int> order;
    const auto record = [&](int value) {
        std::lock_guard lock(mutex);
        order.push_back(value);
    };
    std::atomic<bool> dropped = true;
    {
        SerialQueue queue(QStringLiteral("delayed"), SerialQueue::OnDestroy::drain);
        const auto start = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point ranAt{};
        std::latch due(1);
        queue.asyncAfter(std::chrono::milliseconds(150), [&] {
            ranAt = std::chrono::steady_clock::now();
            record(2);
            due.count_down();
        });
        // Not due within the test, so a queue that waited for delayed work, in drain or in its
        // destructor, would stall here for an hour.
        queue.asyncAfter(std::chrono::hours(1), [&] { dropped = false; });
        queue.async([&] { record(1); });
        queue.drain(); // does not wait for what is not due yet
        {
            std::lock_guard lock(mutex);
            EXPECT_EQ(order, std::vector<int>{1});
        }
        due.wait();
        EXPECT_GE(ranAt - start, std::chrono::milliseconds(150));
        queue.async([&] { record(3); });
        queue.drain();
    }
    // Read without the lock, as the queue and its thread ended with the scope above.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(dropped.load()) << "delayed work not yet due goes with the queue";
}
