#pragma once
// A loop spread over the cores for a thread that must wait for its end (a folder scan, say). The
// calling thread works through the items itself while helper threads, as they come free, take
// the rest. The caller only ever waits for items another thread has already begun, never for a
// helper to start: a loop run on a pool's own thread, or on a thread a pool's thread waits for,
// ends even when every thread of every pool is taken, and on a machine with one CPU it runs on
// the calling thread alone.

#include <cstddef>
#include <functional>

class QThreadPool;

namespace tarvo::ParallelLoop {

// Calls `body(i)` once for every i in [0, count) and returns when every call has returned. The
// calls run on the calling thread and on up to one helper fewer than the CPUs the process may
// use, taken from `helpers` (the loops' own pool when not given); `body` must be safe to call
// from several threads at once and must not wait for work of its own loop. When a call throws,
// the items nobody has begun yet are skipped and the first exception is thrown here once the
// calls already begun have returned.
void run(std::size_t count, const std::function<void(std::size_t)>& body);
void run(std::size_t count, const std::function<void(std::size_t)>& body, QThreadPool& helpers);

// The threads that help the loops of the whole process; they only ever run loop items.
QThreadPool& pool();

} // namespace tarvo::ParallelLoop
