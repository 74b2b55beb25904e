/*
 * Holds three independent groups of measurements, each behind its own atomic flag: scan counts,
 * the settling of a refresh, and the first publication after an open. Arming resets the cells
 * before it raises the flag with release order, and the hooks read the flag with acquire order, so
 * a hook that finds its group armed also sees the reset values. Disarming lowers the flag first
 * and then clears the cells.
 */
#include "Platform/PerfProbe.h"

#include "Platform/LockedCell.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>

namespace tarvo::PerfProbe {

namespace {

template <class T> using Cell = LockedCell<T>;

// Flags are atomics so that a disarmed hook takes no lock at all.
std::atomic<bool> scanCountersArmed{false};
Cell<std::int64_t> scanStarts{0};
Cell<std::int64_t> scanLive{0};
Cell<std::int64_t> scanMax{0};

std::atomic<bool> liveRefreshSettleArmed{false};
Cell<std::optional<double>> liveRefreshLastEventAt{std::nullopt};
Cell<std::optional<double>> liveRefreshSettledAt{std::nullopt};

std::atomic<bool> liveFirstPublishArmed{false};
Cell<std::optional<double>> liveOpenStartCell{std::nullopt};
Cell<std::optional<double>> liveFirstPublishAtCell{std::nullopt};

} // namespace

double now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool isLiveProbeProcess()
{
    static const bool live = [] {
        const char* value = std::getenv("TARVO_PERF_PROBE");
        return value && *value;
    }();
    return live;
}

void armScanCounters()
{
    scanLive.set(0);
    scanMax.set(0);
    scanStarts.set(0);
    scanCountersArmed.store(true, std::memory_order_release);
}

void disarmScanCounters()
{
    scanCountersArmed.store(false, std::memory_order_release);
    scanLive.set(0);
    scanMax.set(0);
    scanStarts.set(0);
}

bool beginScanCountIfArmed()
{
    if (!scanCountersArmed.load(std::memory_order_acquire))
        return false;
    scanStarts.update([](std::int64_t& value) { return ++value; });
    // The peak is fed with the count this very update returned, not with a later read that another
    // scan could have lowered. Two overlapping scans give 1, then 2; if one ends and a third
    // starts, live is 2 again and the maximum stays 2.
    const std::int64_t live = scanLive.update([](std::int64_t& value) { return ++value; });
    scanMax.update([live](std::int64_t& value) { return value = std::max(value, live); });
    return true;
}

void endScanCount()
{
    // The flag is not checked here, since a scan may end after its group was disarmed and reset.
    // Its decrement would then take 0 to -1, which max holds at 0.
    scanLive.update([](std::int64_t& value) { return value = std::max<std::int64_t>(value - 1, 0); });
}

ScanCounterSnapshot scanCounterSnapshot()
{
    // Three separate reads: while scans are running, the numbers may belong to slightly different
    // moments.
    return {scanStarts.get(), scanMax.get(), scanLive.get()};
}

void armLiveRefreshSettle(double lastEventAt)
{
    liveRefreshLastEventAt.set(lastEventAt);
    liveRefreshSettledAt.set(std::nullopt);
    liveRefreshSettleArmed.store(true, std::memory_order_release);
}

void disarmLiveRefreshSettle()
{
    liveRefreshSettleArmed.store(false, std::memory_order_release);
    liveRefreshLastEventAt.set(std::nullopt);
    liveRefreshSettledAt.set(std::nullopt);
}

void noteLiveRefreshSettledIfArmed()
{
    if (!liveRefreshSettleArmed.load(std::memory_order_acquire))
        return;
    // Overwrites any earlier settle, so the last one before the reading counts.
    liveRefreshSettledAt.set(now());
}

std::optional<double> liveRefreshSettleWallMs()
{
    const auto lastEvent = liveRefreshLastEventAt.get();
    const auto settled = liveRefreshSettledAt.get();
    if (!lastEvent || !settled || *settled < *lastEvent)
        return std::nullopt;
    // Seconds to milliseconds: an event at 10.0 and a settle at 10.25 give 250.
    return (*settled - *lastEvent) * 1000.0;
}

void armLiveFirstPublish(double openStart)
{
    liveOpenStartCell.set(openStart);
    liveFirstPublishAtCell.set(std::nullopt);
    liveFirstPublishArmed.store(true, std::memory_order_release);
}

void disarmLiveFirstPublish()
{
    liveFirstPublishArmed.store(false, std::memory_order_release);
    liveOpenStartCell.set(std::nullopt);
    liveFirstPublishAtCell.set(std::nullopt);
}

void noteLiveFirstPublishIfArmed()
{
    if (!liveFirstPublishArmed.load(std::memory_order_acquire))
        return;
    const double at = now();
    // Unlike the settle time, the first value is kept: after a publication at 5.0, one at 5.2
    // changes nothing. Test and store share one update so that two publishing threads cannot both
    // find the cell empty.
    liveFirstPublishAtCell.update([at](std::optional<double>& value) {
        if (!value)
            value = at;
        return 0;
    });
}

std::optional<double> liveOpenStart()
{
    return liveOpenStartCell.get();
}

std::optional<double> liveFirstPublishAt()
{
    return liveFirstPublishAtCell.get();
}

} // namespace tarvo::PerfProbe
