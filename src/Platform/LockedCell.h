#pragma once
// One value behind its own lock, for the probes' process-wide values: every access takes the lock
// for exactly that access, so no operation holds two cells at once and there is no lock order.

#include <mutex>
#include <utility>

namespace tarvo {

template <class T> class LockedCell {
public:
    explicit LockedCell(T initial = T()) : value_(std::move(initial)) {}
    T get() const
    {
        std::lock_guard guard(mutex_);
        return value_;
    }
    void set(T value)
    {
        std::lock_guard guard(mutex_);
        value_ = std::move(value);
    }
    // Runs `change` on the value under the lock and returns what it returns.
    template <class F> auto update(F&& change)
    {
        std::lock_guard guard(mutex_);
        return std::forward<F>(change)(value_);
    }

private:
    mutable std::mutex mutex_;
    T value_;
};

} // namespace tarvo
