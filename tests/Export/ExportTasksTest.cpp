// The run machinery: throttled progress with one final publication, bounded concurrency, and the
// per-photo sidecar jobs an export run folds.

#include "Export/ExportTasks.h"
#include "Export/SidecarJobs.h"
#include "Export/XmpExport.h"
#include "Scan/SidecarFile.h"

#include "ExportTestSupport.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using ExportTasks::ProgressPair;
using ExportTasks::ProgressThrottle;

TEST(ExportTasks, ThrottlePublishesFirstThenAtMostEvery75ms)
{
    // Times are passed in rather than read from the clock, so the intervals are exact and the test
    // never sleeps.
    const auto t0 = ProgressThrottle::Clock::time_point{} + 1h;
    ProgressThrottle silent;
    // With nothing offered the final pair is 0 of 0, which is what a run that never reports
    // publishes at its end.
    EXPECT_EQ(silent.finalPair(), ProgressPair(0, 0));

    ProgressThrottle throttle;
    EXPECT_TRUE(throttle.offer({1, 3}, t0));
    EXPECT_FALSE(throttle.offer({2, 3}, t0 + 2ms));
    // A refused offer is still remembered: finalPair gives 3 of 3 next, although 1 of 3 is the
    // last pair published. The interval counts from that publication at t0, not from this refusal,
    // so the offer 1 ms later goes through.
    EXPECT_FALSE(throttle.offer({3, 3}, t0 + 74ms));
    EXPECT_EQ(throttle.finalPair(), ProgressPair(3, 3));
    EXPECT_TRUE(throttle.offer({3, 3}, t0 + 75ms)) << "exactly the interval later is published";
    EXPECT_EQ(throttle.finalPair(), ProgressPair(3, 3)) << "the final publication repeats it";
}

TEST(ExportTasks, DetachedRunPublishesOnceMoreAtTheEndAndNeverAfter)
{
    QObject context;
    // The vector has no lock, so the test relies on publications arriving on this thread while it
    // waits.
    std::vector<ProgressPair> seen;
    auto future = ExportTasks::runDetachedWithProgress<int>(
        &context, [&](std::int64_t d, std::int64_t t) { seen.emplace_back(d, t); },
        [](ExportTasks::ProgressSink&, std::stop_token) { return 7; });
    ASSERT_TRUE(test::waitUntil([&] { return future.isFinished(); }));
    EXPECT_EQ(future.result(), 7);
    // The operation never touched its sink, yet the final publication still happens, once.
    EXPECT_EQ(seen, (std::vector<ProgressPair>{{0, 0}}));

    seen.clear();
    auto counted = ExportTasks::runDetachedWithProgress<int>(
        &context, [&](std::int64_t d, std::int64_t t) { seen.emplace_back(d, t); },
        [](ExportTasks::ProgressSink& sink, std::stop_token) {
            for (int i = 1; i <= 1000; ++i)
                sink.report(i, 1000);
            return 1000;
        });
    ASSERT_TRUE(test::waitUntil([&] { return counted.isFinished(); }));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), ProgressPair(1000, 1000));
    // The bound has room for the first pair, the final pair and one throttled pair between them,
    // which holds while the thousand reports take less than two 75 ms intervals.
    EXPECT_LE(seen.size(), 3u) << "a fast operation is seen a few times, not a thousand";
    const size_t count = seen.size();
    // Running the pending events gives a late queued publication its chance to arrive; without
    // this the size check could pass too early.
    QCoreApplication::processEvents();
    EXPECT_EQ(seen.size(), count);
}

TEST(ExportTasks, CancellingPublishesAtOnceAndStopsTheOperation)
{
    QObject context;
    std::vector<ProgressPair> seen;
    std::stop_source cancel;
    std::atomic<bool> reported = false;
    auto future = ExportTasks::runDetachedWithProgress<int>(
        &context, [&](std::int64_t d, std::int64_t t) { seen.emplace_back(d, t); },
        [&](ExportTasks::ProgressSink& sink, std::stop_token stop) {
            int done = 0;
            // A stop request is the sole way out of this loop, so the future finishing at all
            // shows that the token reached the operation.
            while (!stop.stop_requested()) {
                sink.report(++done, 0);
                reported = true;
            }
            return done;
        },
        cancel.get_token());
    // Waiting for a report and a publication makes the cancellation land in mid-run, and
    // guarantees that the returned count is at least 1.
    ASSERT_TRUE(test::waitUntil([&] { return reported.load() && !seen.empty(); }));
    cancel.request_stop();
    ASSERT_TRUE(test::waitUntil([&] { return future.isFinished(); }));
    EXPECT_GT(future.result(), 0);
    // Once the future is finished the final publication must already be in the vector, so the size
    // taken here may not grow.
    const size_t atEnd = seen.size();
    QCoreApplication::processEvents();
    EXPECT_EQ(seen.size(), atEnd) << "nothing is published after the final publication";
}

TEST(ExportTasks, BoundedConcurrency)
{
    std::vector<int> none;
    int calls = 0;
    // Three ways to do no work: no items, a cancellation check that is true from the start, and a
    // limit of 0. None may deliver a result, and all must return.
    ExportTasks::runBoundedConcurrent(
        none, 4, {}, [](int v) { return v; }, [&](int) { ++calls; });
    ExportTasks::runBoundedConcurrent(
        std::vector<int>{1, 2}, 4, [] { return true; }, [](int v) { return v; }, [&](int) { ++calls; });
    ExportTasks::runBoundedConcurrent(
        std::vector<int>{1, 2}, 0, {}, [](int v) { return v; }, [&](int) { ++calls; });
    EXPECT_EQ(calls, 0);

    // A limit above the number of items starts them all at once: each waits for all the others.
    std::latch allStarted(3);
    std::vector<int> order;
    ExportTasks::runBoundedConcurrent(
        std::vector<int>{0, 1, 2}, 8, {},
        [&](int v) {
            // If fewer than three items ran at once the latch would never open, and the test would
            // hang rather than fail.
            allStarted.arrive_and_wait();
            return v;
        },
        [&](int v) { order.push_back(v); });
    EXPECT_EQ(order.size(), 3u);

    // Results arrive in finishing order, and no more than the limit run at once.
    std::atomic<int> running = 0, most = 0;
    // Item 0 waits on this latch until the result of item 1 has been delivered, which fixes who
    // finishes first.
    std::latch secondDone(1);
    order.clear();
    ExportTasks::runBoundedConcurrent(
        std::vector<int>{0, 1, 2, 3, 4, 5}, 2, {},
        [&](int v) {
            const int now = ++running;
            most = std::max(most.load(), now);
            if (v == 0)
                secondDone.wait();
            --running;
            return v;
        },
        [&](int v) {
            // With a limit of 2, items 0 and 1 start and 0 blocks. Item 1 finishes, its result
            // arrives here and opens the latch, and then 0 can end. Results must therefore be
            // handed over while other items still run; holding them back until the end would
            // deadlock.
            order.push_back(v);
            if (v == 1)
                secondDone.count_down();
        });
    EXPECT_EQ(order.front(), 1);
    EXPECT_EQ(order.size(), 6u);
    EXPECT_LE(most.load(), 2);
}

// Many callers at once, each returning the moment its value is in while its worker may still be
// signalling: every value reaches its own caller, and a worker's exception reaches its caller.
TEST(ExportTasks, BlockingIOHandsEachCallerItsOwnResult)
{
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 8; ++t)
        callers.emplace_back([t, &wrong] {
            for (int i = 0; i < 300; ++i) {
                // Values never overlap between callers, since i stays below 1000: caller 2 at step
                // 5 expects 2005. A result handed to the wrong caller is thus seen as a mismatch.
                const int expected = t * 1000 + i;
                if (ExportTasks::runBlockingIO([expected] { return expected; }) != expected)
                    ++wrong;
            }
        });
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(wrong.load(), 0);

    // The return type is spelled out because a body that only throws would otherwise be deduced as
    // void.
    EXPECT_THROW(ExportTasks::runBlockingIO([]() -> int { throw std::runtime_error("disk gone"); }),
                 std::runtime_error);
}

TEST(ExportTasks, ProgressProbeCountsOnlyWhileArmed)
{
    // The probe is reached through static calls, so its count is shared state. This note comes
    // before arming and must not show up in the 5 taken below; the last take returning 0 shows
    // that taking also resets the count.
    ExportTasks::ExportProgressProbe::noteUIPublish();
    ExportTasks::ExportProgressProbe::arm();
    for (int i = 0; i < 5; ++i)
        ExportTasks::ExportProgressProbe::noteUIPublish();
    EXPECT_EQ(ExportTasks::ExportProgressProbe::disarmAndTake(), 5);
    ExportTasks::ExportProgressProbe::noteUIPublish();
    EXPECT_EQ(ExportTasks::ExportProgressProbe::disarmAndTake(), 0);
}

// Holds one photo's identity fixed while a test varies its decisions, so successive writes and
// clears all concern the same sidecar. The photo file itself is never created; the jobs here work
// from its path. GoogleTest builds a new fixture for each test, which gives each its own empty
// folder.
class SidecarJobsTest : public ::testing::Test {
protected:
    Asset asset(std::int64_t rating, std::optional<LabelColor> label, Pick pick = Pick::none) const
    {
        Asset a;
        a.id = QStringLiteral("asset-1");
        a.url = dir.filePath("DSC_1.NEF");
        a.filename = QStringLiteral("DSC_1.NEF");
        a.rating = rating;
        a.label = label;
        a.pick = pick;
        return a;
    }
    QString sidecar() const { return dir.filePath("DSC_1.xmp"); }
    QTemporaryDir dir;
};

// A chain of writes in which each call receives the provenance returned by the one before, as a
// catalogue row would be carried from run to run. Breaking the chain would change what the later
// steps prove.
TEST_F(SidecarJobsTest, RemovedLabelGoesOnlyWhileTheSidecarIsAsWeLeftIt)
{
    const SidecarOutcome first =
        SidecarJobs::writeSidecarOffMain(asset(3, LabelColor::red), std::nullopt, false);
    ASSERT_FALSE(first.error) << first.error->toStdString();
    ASSERT_TRUE(first.provenance);
    EXPECT_EQ(*first.provenance, (XmpProvenance{sidecar(), "asset-1", 3, LabelColor::red,
                                                *SidecarFile::mtimeMsOrNil(sidecar())}));

    // The provenance says the red label was ours and the file's time still matches, so the label
    // is removed without a warning.
    const SidecarOutcome removed =
        SidecarJobs::writeSidecarOffMain(asset(3, std::nullopt), first.provenance, false);
    EXPECT_TRUE(removed.warnings.isEmpty());
    EXPECT_EQ(XmpExport::readSidecarRatingLabel(asset(0, {}).url).second, std::nullopt);

    const SidecarOutcome again =
        SidecarJobs::writeSidecarOffMain(asset(3, LabelColor::green), removed.provenance, false);
    // The time no longer matches the one in again.provenance, so the green label can no longer be
    // taken as ours to remove.
    ASSERT_TRUE(test::setMtime(sidecar(), 1'600'000'000)); // another program saved it
    const SidecarOutcome kept =
        SidecarJobs::writeSidecarOffMain(asset(3, std::nullopt), again.provenance, false);
    EXPECT_EQ(XmpExport::readSidecarRatingLabel(asset(0, {}).url).second, LabelColor::green);
    ASSERT_EQ(kept.warnings.size(), 2); // the removal held back, then the outside-edit merge note
    EXPECT_TRUE(kept.warnings[0].contains("the label you removed"));

    // With the catalogue's decisions unmerged the row keeps naming what stays in the file.
    const SidecarOutcome unmerged =
        SidecarJobs::writeSidecarOffMain(asset(0, std::nullopt, Pick::pick), kept.provenance, true);
    ASSERT_TRUE(unmerged.provenance);
    // The asset passed in has rating 0, but the file still holds 3 from the earlier writes, and
    // the row must agree with the file.
    EXPECT_EQ(unmerged.provenance->rating, 3);
}

// The cases run in a fixed order on one sidecar. The first two must leave the file and its time
// alone, or the third could not clear it with the original provenance.
TEST_F(SidecarJobsTest, ClearOutcomes)
{
    const SidecarOutcome written =
        SidecarJobs::writeSidecarOffMain(asset(4, {}, Pick::reject), std::nullopt, false);
    ASSERT_TRUE(written.provenance);

    // Path, values and time still match; the asset id alone differs, so it alone causes the
    // refusal.
    XmpProvenance foreign = *written.provenance;
    foreign.assetID = QStringLiteral("someone-else");
    const ClearOutcome untrusted = SidecarJobs::clearSidecarOffMain(asset(0, {}), foreign);
    EXPECT_FALSE(untrusted.cleared || untrusted.dropProvenance);
    EXPECT_TRUE(untrusted.warning && untrusted.warning->contains("could not prove"));

    // A rating of 2 means the photo has a decision again: the old row is dropped, but the sidecar
    // is not cleared.
    const ClearOutcome decidedAgain = SidecarJobs::clearSidecarOffMain(asset(2, {}), *written.provenance);
    EXPECT_TRUE(decidedAgain.dropProvenance);
    EXPECT_FALSE(decidedAgain.cleared);

    const ClearOutcome cleared = SidecarJobs::clearSidecarOffMain(asset(0, {}), *written.provenance);
    EXPECT_TRUE(cleared.cleared && cleared.dropProvenance) << cleared.error.value_or("").toStdString();
    EXPECT_FALSE(QFileInfo::exists(sidecar())) << "nothing else was in it";

    ASSERT_TRUE(test::writeFile(sidecar(), "not xmp at all"));
    XmpProvenance stale = *written.provenance;
    // Taking the new file's own time rules out a time mismatch, so the unparseable contents are
    // what stops the clear.
    stale.mtimeMs = *SidecarFile::mtimeMsOrNil(sidecar());
    const ClearOutcome unparseable = SidecarJobs::clearSidecarOffMain(asset(0, {}), stale);
    EXPECT_FALSE(unparseable.cleared || unparseable.dropProvenance);
    EXPECT_TRUE(unparseable.warning && unparseable.warning->contains("was edited outside"));
    EXPECT_EQ(test::readBytes(sidecar()), "not xmp at all");
}

} // namespace
} // namespace tarvo
