/*
 * Checks how work reaches the GUI thread: posted closures run later from its event loop, in
 * posting order, or are dropped once their context object is gone, while runAndWait holds a worker
 * until the result is there. The test bodies run on the GUI thread themselves, so they turn the
 * event loop through waitUntil.
 */
#include "Concurrency/MainThread.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace tarvo;

TEST(MainThread, PostFromWorkerRunsOnGuiThreadInOrder)
{
    std::vector<int> seen;
    std::vector<QThread*> threads;
    std::thread worker([&] {
        EXPECT_FALSE(MainThread::isCurrent());
        for (int i = 0; i < 50; ++i)
            MainThread::post([&, i] {
                seen.push_back(i);
                threads.push_back(QThread::currentThread());
            });
    });
    // This join can end only because post returns without waiting for its closure. The vectors
    // need no lock, since the closures and the checks share the GUI thread.
    worker.join();
    ASSERT_TRUE(test::waitUntil([&] { return seen.size() == 50; }));
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(seen[i], i);
        EXPECT_EQ(threads[i], qApp->thread());
    }
}

TEST(MainThread, PostWithDestroyedContextIsDropped)
{
    auto context = std::make_unique<QObject>();
    auto kept = std::make_unique<QObject>();
    bool droppedRan = false;
    bool keptRan = false;
    MainThread::post(context.get(), [&] { droppedRan = true; });
    // Posted second, so once this one has run, the first has had its turn.
    MainThread::post(kept.get(), [&] { keptRan = true; });
    context.reset();
    ASSERT_TRUE(test::waitUntil([&] { return keptRan; }));
    EXPECT_FALSE(droppedRan);
}

TEST(MainThread, RunAndWaitReturnsWhatTheGuiThreadComputed)
{
    EXPECT_EQ(MainThread::runAndWait([] { return 7; }), 7) << "runs inline on the GUI thread";

    std::atomic<bool> done = false;
    std::optional<QThread*> ranOn;
    bool voidRan = false;
    std::thread worker([&] {
        ranOn = MainThread::runAndWait([] { return QThread::currentThread(); });
        voidRan = MainThread::runAndWait([] {});
        done = true;
    });
    // The GUI thread keeps turning its event loop while the worker waits.
    ASSERT_TRUE(test::waitUntil([&] { return done.load(); }));
    // Joining before done is set would deadlock, with the worker waiting for a GUI thread stuck in
    // join.
    worker.join();
    ASSERT_TRUE(ranOn.has_value());
    EXPECT_EQ(*ranOn, qApp->thread());
    EXPECT_TRUE(voidRan);
}
