/*
 * Turns begin, end and event calls into rows of one shared CSV sink. The atomic flag lets calls
 * skip the lock while nothing records; setSink raises it only for an open sink.
 */
#include "Platform/PerfSignpost.h"

#include "Platform/LiveCSVSink.h"

#include <QString>

#include <atomic>
#include <mutex>
#include <utility>

namespace tarvo::PerfSignpost {
namespace {

std::atomic<bool> armed{false};
std::atomic<std::uint64_t> nextID{1};
std::mutex sinkLock;
std::shared_ptr<LiveCSVSink> currentSink;

std::shared_ptr<LiveCSVSink> sink()
{
    // The returned copy shares ownership, so the sink outlives an append even if setSink replaces
    // it meanwhile, and the append runs outside this lock.
    std::lock_guard guard(sinkLock);
    return currentSink;
}

void record(const char* name, std::uint64_t id, const char* phase)
{
    if (const std::shared_ptr<LiveCSVSink> target = sink())
        target->append(QString::fromLatin1(name), QString::number(id), QString::fromLatin1(phase));
}

} // namespace

Interval begin(const char* name)
{
    // Unrecorded intervals need no identifier of their own.
    if (!armed.load(std::memory_order_acquire))
        return Interval{0, true};
    const Interval interval{nextID.fetch_add(1, std::memory_order_relaxed), true};
    record(name, interval.id, "begin");
    return interval;
}

void end(const char* name, Interval& interval)
{
    // Cleared even when unarmed, so a second end is still recognised later. An interval begun
    // unarmed but ended armed is recorded with identifier 0.
    const bool wasOpen = std::exchange(interval.open, false);
    if (armed.load(std::memory_order_acquire))
        record(name, interval.id, wasOpen ? "end" : "end-again");
}

void event(const char* name)
{
    if (armed.load(std::memory_order_acquire))
        record(name, nextID.fetch_add(1, std::memory_order_relaxed), "event");
}

void setSink(std::shared_ptr<LiveCSVSink> sink)
{
    std::lock_guard guard(sinkLock);
    currentSink = sink && sink->isOpen() ? std::move(sink) : nullptr;
    armed.store(currentSink != nullptr, std::memory_order_release);
}

bool isArmed()
{
    return armed.load(std::memory_order_acquire);
}

} // namespace tarvo::PerfSignpost
