#include "Platform/PerfProbe.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tarvo;
using Snapshot = PerfProbe::ScanCounterSnapshot;

TEST(PerfProbe, EmptyVariableIsNotBenchmarkMode)
{
    setenv("TARVO_PERF_PROBE", "", 1); // read once per process, here for the first time
    EXPECT_FALSE(PerfProbe::isLiveProbeProcess());
    unsetenv("TARVO_PERF_PROBE");
}

TEST(PerfProbe, ScanCountersCountOnlyWhileArmed)
{
    EXPECT_FALSE(PerfProbe::beginScanCountIfArmed());
    PerfProbe::endScanCount();
    EXPECT_EQ(PerfProbe::scanCounterSnapshot(), (Snapshot{0, 0, 0}));

    PerfProbe::armScanCounters();
    ASSERT_TRUE(PerfProbe::beginScanCountIfArmed());
    ASSERT_TRUE(PerfProbe::beginScanCountIfArmed());
    PerfProbe::endScanCount();
    PerfProbe::endScanCount();
    PerfProbe::endScanCount(); // never below zero
    EXPECT_EQ(PerfProbe::scanCounterSnapshot(), (Snapshot{2, 2, 0}));

    PerfProbe::armScanCounters(); // arming again starts from zero
    EXPECT_EQ(PerfProbe::scanCounterSnapshot(), (Snapshot{0, 0, 0}));
    PerfProbe::disarmScanCounters();
    EXPECT_FALSE(PerfProbe::beginScanCountIfArmed());
    EXPECT_EQ(PerfProbe::scanCounterSnapshot(), (Snapshot{0, 0, 0}));
}

TEST(PerfProbe, RefreshSettleKeepsTheLatestAndFirstPublishTheFirst)
{
    const double now = PerfProbe::now();
    PerfProbe::noteLiveRefreshSettledIfArmed();
    EXPECT_EQ(PerfProbe::liveRefreshSettleWallMs(), std::nullopt);

    PerfProbe::armLiveRefreshSettle(now - 1);
    PerfProbe::noteLiveRefreshSettledIfArmed();
    const auto first = PerfProbe::liveRefreshSettleWallMs();
    ASSERT_TRUE(first);
    EXPECT_GE(*first, 1000.0);
    PerfProbe::noteLiveRefreshSettledIfArmed();
    EXPECT_GE(*PerfProbe::liveRefreshSettleWallMs(), *first);
    PerfProbe::armLiveRefreshSettle(now + 3600); // a settle before the last event gives no duration
    PerfProbe::noteLiveRefreshSettledIfArmed();
    EXPECT_EQ(PerfProbe::liveRefreshSettleWallMs(), std::nullopt);
    PerfProbe::disarmLiveRefreshSettle();

    PerfProbe::armLiveFirstPublish(now);
    PerfProbe::noteLiveFirstPublishIfArmed();
    const auto published = PerfProbe::liveFirstPublishAt();
    ASSERT_TRUE(published);
    PerfProbe::noteLiveFirstPublishIfArmed();
    EXPECT_EQ(PerfProbe::liveFirstPublishAt(), published);
    EXPECT_EQ(PerfProbe::liveOpenStart(), now);
    PerfProbe::disarmLiveFirstPublish();
    PerfProbe::noteLiveFirstPublishIfArmed();
    EXPECT_EQ(PerfProbe::liveFirstPublishAt(), std::nullopt);
}

// A benchmark reads the clock, then live code notes a time through a hook, or the other way
// round: the later reading is never the earlier time, however close the two come. A hook that
// read a coarser or another clock than the benchmark gave negative intervals here.
TEST(PerfProbe, HookAndBenchmarkTimesTakenOneAfterTheOtherNeverGoBackwards)
{
    for (int i = 0; i < 20000; ++i) {
        const double openStart = PerfProbe::now();
        PerfProbe::armLiveFirstPublish(openStart);
        PerfProbe::noteLiveFirstPublishIfArmed();
        const std::optional<double> published = PerfProbe::liveFirstPublishAt();
        ASSERT_TRUE(published);
        ASSERT_GE(*published, openStart) << "run " << i;

        PerfProbe::armLiveRefreshSettle(PerfProbe::now());
        PerfProbe::noteLiveRefreshSettledIfArmed();
        ASSERT_TRUE(PerfProbe::liveRefreshSettleWallMs()) << "run " << i;
        ASSERT_GE(PerfProbe::now(), *published) << "run " << i;
    }
    PerfProbe::disarmLiveFirstPublish();
    PerfProbe::disarmLiveRefreshSettle();
}
