/*
 * Runs the indexing loop on a background thread with a gate in place of the real work, and checks
 * how many photos it starts, what it reports and when it ends. A test starts a run, waits until
 * the gate holds the expected number, lets photos go, and then waits for the run and for its
 * reports. Reports may still be queued when the run has finished, so they are awaited or flushed
 * separately.
 */
#include "Indexer/Indexer.h"
#include "Indexer/InteractionMonitor.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QtConcurrent/QtConcurrent>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tarvo {
namespace {

QList<Asset> photos(int count)
{
    QList<Asset> list;
    for (int i = 0; i < count; ++i) {
        Asset a;
        a.id = QString::number(i);
        a.filename = u"IMG_%1.NEF"_qs.arg(i);
        list.push_back(a);
    }
    return list;
}

// A stand-in for per-photo indexing whose photos stay in flight until the test lets them go.
class Gate {
public:
    Asset process(const Asset& asset)
    {
        std::unique_lock guard(m_lock);
        ++m_entered;
        m_maxInFlight = std::max(m_maxInFlight, ++m_inFlight);
        m_changed.notify_all();
        // Each releaseOne() leaves one permit, and the thread that takes it uses it up, so one
        // photo passes per call even though all are woken. A permit left before a photo waits is
        // kept for it. An open gate needs no permits.
        m_changed.wait(guard, [&] { return m_open || m_released > 0; });
        if (!m_open)
            --m_released;
        --m_inFlight;
        ++m_left;
        Asset result = asset;
        result.status = AssetStatus::ready;
        return result;
    }
    void open()
    {
        const std::lock_guard guard(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    void releaseOne()
    {
        const std::lock_guard guard(m_lock);
        ++m_released;
        m_changed.notify_all();
    }
    int entered()
    {
        const std::lock_guard guard(m_lock);
        return m_entered;
    }
    int inFlight()
    {
        const std::lock_guard guard(m_lock);
        return m_inFlight;
    }
    int left()
    {
        const std::lock_guard guard(m_lock);
        return m_left;
    }
    int maxInFlight()
    {
        const std::lock_guard guard(m_lock);
        return m_maxInFlight;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_released = 0;
    int m_entered = 0, m_inFlight = 0, m_left = 0, m_maxInFlight = 0;
};

// No lock is needed: the callbacks and the test body both run on the GUI thread.
struct Reports {
    std::vector<QString> ids;
    std::vector<IndexProgress> progress;
};

// Runs the loop on a background thread; the reports arrive through the GUI thread's event loop.
QFuture<void> startRun(const QList<Asset>& assets, Gate& gate, int ceiling, const InteractionMonitor& monitor,
                       Reports& reports, std::atomic<bool>* cancelled = nullptr)
{
    // The list and the cancel pointer are copied, but the flag it points to, the gate, the monitor
    // and the reports belong to the test and must outlive the run.
    return QtConcurrent::run([=, &gate, &monitor, &reports] {
        Indexer::runIndexing(
            assets, [&gate](const Asset& a) { return gate.process(a); }, ceiling, monitor,
            [&reports](const Asset& a) { reports.ids.push_back(a.id); },
            [&reports](const IndexProgress& p) { reports.progress.push_back(p); },
            [cancelled] { return cancelled && cancelled->load(); });
    });
}

bool finish(QFuture<void>& run)
{
    return test::waitUntil([&] { return run.isFinished(); });
}

TEST(IndexerRunTest, EmptyListReportsZeroOfZeroOnce)
{
    Gate gate;
    InteractionMonitor monitor;
    Reports reports;
    auto run = startRun({}, gate, 10, monitor, reports);
    ASSERT_TRUE(finish(run));
    ASSERT_TRUE(test::waitUntil([&] { return !reports.progress.empty(); }));
    // Gives a second report, if one was queued, the chance to arrive and break the exact
    // comparison below.
    QCoreApplication::processEvents();
    EXPECT_EQ(reports.progress, (std::vector<IndexProgress>{{0, 0}}));
    EXPECT_EQ(gate.entered(), 0);
}

TEST(IndexerRunTest, ShortListStartsEveryPhotoAtOnceAndEndsAtTotal)
{
    Gate gate;
    InteractionMonitor monitor; // never touched: long idle
    Reports reports;
    auto run = startRun(photos(3), gate, 10, monitor, reports);
    EXPECT_TRUE(test::waitUntil([&] { return gate.inFlight() == 3; }));
    gate.open();
    ASSERT_TRUE(finish(run));
    // Three photos make four reports: 0 of 3 at the start and one more as each finishes.
    ASSERT_TRUE(test::waitUntil([&] { return reports.progress.size() == 4; }));
    EXPECT_EQ(reports.progress.front(), (IndexProgress{0, 3}));
    EXPECT_EQ(reports.progress.back(), (IndexProgress{3, 3}));
    // The photos are let go together and may finish in any order.
    std::sort(reports.ids.begin(), reports.ids.end());
    EXPECT_EQ(reports.ids, (std::vector<QString>{u"0"_qs, u"1"_qs, u"2"_qs}));
}

TEST(IndexerRunTest, TypingKeepsTwoInFlightAndRunningPhotosFinish)
{
    Gate gate;
    InteractionMonitor monitor;
    Reports reports;
    auto run = startRun(photos(12), gate, 6, monitor, reports);
    ASSERT_TRUE(test::waitUntil([&] { return gate.inFlight() == 6; }));
    // The user starts typing: an input noted ahead of now keeps the idle time at zero.
    monitor.noteInteraction(InteractionMonitor::now() + InteractionMonitor::Seconds(3600));
    for (int i = 0; i < 6; ++i) {
        // Waiting until left() rises makes each step certain: one photo has gone before the next
        // permit is given.
        gate.releaseOne();
        ASSERT_TRUE(test::waitUntil([&] { return gate.left() == i + 1; }));
    }
    // The six already running finished; from now on at most two start.
    ASSERT_TRUE(test::waitUntil([&] { return gate.inFlight() == 2; }));
    // The other six pass one at a time; a photo that leaves may be replaced, but a third must not
    // join.
    for (int i = 6; i < 12; ++i) {
        EXPECT_LE(gate.inFlight(), 2);
        gate.releaseOne();
        ASSERT_TRUE(test::waitUntil([&] { return gate.left() == i + 1; }));
    }
    ASSERT_TRUE(finish(run));
    EXPECT_EQ(gate.entered(), 12);
    ASSERT_TRUE(test::waitUntil([&] { return reports.progress.size() == 13; }));
    EXPECT_EQ(reports.progress.back(), (IndexProgress{12, 12}));
}

TEST(IndexerRunTest, CancelledRunReportsNothingMoreAndWaitsForPhotosInFlight)
{
    Gate gate;
    InteractionMonitor monitor;
    Reports reports;
    std::atomic<bool> cancelled = false;
    auto run = startRun(photos(10), gate, 4, monitor, reports, &cancelled);
    ASSERT_TRUE(test::waitUntil([&] { return gate.inFlight() == 4; }));
    // The flag is set before a photo is let go, so the loop sees it by the time that photo returns
    // and starts no fifth.
    cancelled = true;
    gate.releaseOne();
    ASSERT_TRUE(test::waitUntil([&] { return gate.left() == 1; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(run.isFinished()); // three photos are still in flight
    gate.open();
    ASSERT_TRUE(finish(run));
    QCoreApplication::processEvents();
    // Four had started before the cancel and the other six never do. The opening 0 of 10 had gone
    // out earlier and is the only report.
    EXPECT_EQ(gate.entered(), 4);
    EXPECT_TRUE(reports.ids.empty());
    EXPECT_EQ(reports.progress, (std::vector<IndexProgress>{{0, 10}}));
}

} // namespace
} // namespace tarvo
