#pragma once
// Benchmark hooks that live code calls unconditionally. Each hook group is disarmed unless a
// benchmark armed it, and a disarmed hook costs one relaxed atomic read of its flag.

#include <cstdint>
#include <optional>

namespace tarvo::PerfProbe {

// The one clock the hooks and the benchmarks read: seconds on the monotonic clock. Only the
// difference of two readings means something; it never runs backwards, whatever the wall clock
// does, so a time noted by a hook is never earlier than one a benchmark read before it.
double now();

// True when the process runs in benchmark mode (TARVO_PERF_PROBE present and not empty);
// fixed at the first read.
bool isLiveProbeProcess();

// Scan counters.
void armScanCounters();
void disarmScanCounters();
// Counts one scan start when armed and answers whether it did.
bool beginScanCountIfArmed();
// After a begin that answered true; the live count never goes below zero.
void endScanCount();
struct ScanCounterSnapshot {
    std::int64_t starts = 0;
    std::int64_t maxParallel = 0;
    std::int64_t live = 0;
    bool operator==(const ScanCounterSnapshot&) const = default;
};
ScanCounterSnapshot scanCounterSnapshot();

// Refresh settle: times are readings of now().
void armLiveRefreshSettle(double lastEventAt);
void disarmLiveRefreshSettle();
void noteLiveRefreshSettledIfArmed();
// Milliseconds from the last event to the latest settle; absent when either is missing or the
// settle came first.
std::optional<double> liveRefreshSettleWallMs();

// First publication of the visible order of an open.
void armLiveFirstPublish(double openStart);
void disarmLiveFirstPublish();
void noteLiveFirstPublishIfArmed();
std::optional<double> liveOpenStart();
std::optional<double> liveFirstPublishAt();

} // namespace tarvo::PerfProbe
