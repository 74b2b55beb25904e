#pragma once
// A call that may never come back, waited for only so long: a file-system call on a disk that
// stopped answering (a network share, a USB disk, a FUSE mount whose daemon hangs) waits in the
// kernel until the disk answers, however long that takes, and no thread can be made to give up.
// The call runs on a thread of its own that nobody joins; the caller waits for it only as long as
// it chooses and goes on without it. For the quit, whose process ends moments later, taking such a
// thread with it.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace tarvo::DetachedCall {

// Runs `work` on a new detached thread; the future finishes with its result (for void work, true)
// once it comes back. `work` owns everything it uses (capture by value or shared ownership): it
// may outlive the caller's frame.
template <class F> auto start(F work)
{
    using R = std::invoke_result_t<F&>;
    using Stored = std::conditional_t<std::is_void_v<R>, bool, R>;
    auto outcome = std::make_shared<std::promise<Stored>>();
    std::future<Stored> done = outcome->get_future();
    std::thread([work = std::move(work), outcome]() mutable {
        if constexpr (std::is_void_v<R>) {
            work();
            outcome->set_value(true);
        } else {
            outcome->set_value(work());
        }
    }).detach();
    return done;
}

// Whether the call behind `done` came back by `deadline`.
template <class T> bool cameBackBy(const std::future<T>& done, std::chrono::steady_clock::time_point deadline)
{
    return done.wait_until(deadline) == std::future_status::ready;
}

// Runs `work` as start does and waits at most `bound` for it: its result when it came back in
// time (for void work, true), nothing (false) when not.
template <class F> auto within(std::chrono::milliseconds bound, F work)
{
    auto done = start(std::move(work));
    const bool cameBack = cameBackBy(done, std::chrono::steady_clock::now() + bound);
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>)
        return cameBack;
    else
        return cameBack ? std::optional<R>(done.get()) : std::optional<R>();
}

} // namespace tarvo::DetachedCall
