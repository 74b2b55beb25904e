#pragma once
// Hand-off to the GUI thread, where the application's state lives and is changed.

#include <QObject>

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace tarvo::MainThread {

// True on the thread of the QCoreApplication; false when there is none.
bool isCurrent();

// Runs `work` later on the GUI thread, after everything posted before it from the same thread.
// Without an application object the work is dropped.
void post(std::function<void()> work);

// As post, but on `context`'s thread (the GUI thread for the application's objects), and dropped
// when `context` is destroyed before it runs.
void post(QObject* context, std::function<void()> work);

namespace detail {
// Runs `work` on the GUI thread and blocks until it has run; false when it never ran because the
// application went away first.
bool runBlocking(const std::function<void()>& work);
bool runsInline();
} // namespace detail

// Runs `work` on the GUI thread and waits for it. On the GUI thread itself (or when there is no
// application object) it runs at once. Answers the result, or nothing when the application was
// torn down before the work could run; void work answers whether it ran. `work` must not throw.
// The GUI thread must never wait for a worker that is inside this call.
template <class F> auto runAndWait(F&& work)
{
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        if (detail::runsInline()) {
            std::invoke(work);
            return true;
        }
        return detail::runBlocking([&work] { std::invoke(work); });
    } else {
        std::optional<R> result;
        if (detail::runsInline()) {
            result.emplace(std::invoke(work));
            return result;
        }
        detail::runBlocking([&] { result.emplace(std::invoke(work)); });
        return result;
    }
}

} // namespace tarvo::MainThread
