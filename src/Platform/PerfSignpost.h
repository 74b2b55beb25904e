#pragma once
// Named intervals of the application's work (opening a folder, a culling edit, a tile decode), for
// a developer who wants to see where the time goes. Each begin and end is one record in a live CSV
// file when a signpost sink is armed (TARVO_SIGNPOST_PROBE, see LiveCSVProbes); otherwise a call
// costs one atomic read and the interval still works.
//
// Records: time, the interval's name, its identifier, and "begin", "end", "end-again" (an interval
// ended a second time) or "event".

#include <cstdint>
#include <memory>

namespace tarvo {

class LiveCSVSink;

namespace PerfSignpost {

// Held by the caller between begin and end; may be ended on another thread.
struct Interval {
    std::uint64_t id = 0; // 0: begun while no sink was armed
    bool open = false;
};

// Names are string literals: fixed, never built at run time, never localised.
Interval begin(const char* name);
void end(const char* name, Interval& interval);
void event(const char* name);

// Ends its interval on every way out of a scope.
class Scope final {
public:
    explicit Scope(const char* name) : name_(name), interval_(begin(name)) {}
    ~Scope() { end(name_, interval_); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    const char* name_;
    Interval interval_;
};

// Where the records go; none (the default) makes every call free. The sink stays registered
// with LiveCSVIO by whoever created it.
void setSink(std::shared_ptr<LiveCSVSink> sink);
bool isArmed();

} // namespace PerfSignpost
} // namespace tarvo
