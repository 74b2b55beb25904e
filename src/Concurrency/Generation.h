#pragma once
// A counter that asynchronous work compares with the value it started under: a result whose
// generation is no longer current belongs to a superseded request and is dropped.

#include <atomic>
#include <cstdint>

namespace tarvo {

class Generation final {
public:
    // Starts a new generation and answers it; every earlier one becomes stale.
    std::uint64_t bump() { return value_.fetch_add(1, std::memory_order_acq_rel) + 1; }
    std::uint64_t current() const { return value_.load(std::memory_order_acquire); }
    bool isCurrent(std::uint64_t generation) const { return current() == generation; }

private:
    std::atomic<std::uint64_t> value_{0};
};

} // namespace tarvo
