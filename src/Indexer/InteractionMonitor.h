#pragma once
// The shared clock of the last user interaction. Selection and compare operations note every
// interaction on the GUI thread; background workers (indexing, grid back-fill) read how long the
// user has been idle and back off for a quiet window after each input.
//
// It lives beside the indexer because the indexer is its main reader and sits below the central
// state, which holds the process-wide instance and notes interactions on it.

#include <chrono>
#include <mutex>

namespace tarvo {

class InteractionMonitor final {
public:
    // Wall-clock instants in floating-point seconds: the distant past stays representable and
    // subtracting it from now never overflows.
    using Clock = std::chrono::system_clock;
    using Seconds = std::chrono::duration<double>;
    using Instant = std::chrono::time_point<Clock, Seconds>;

    static constexpr double quietWindow = 0.5; // seconds of back-off after an interaction

    // A fresh monitor has seen no input: its last interaction is the distant past.
    InteractionMonitor() = default;
    InteractionMonitor(const InteractionMonitor&) = delete;
    InteractionMonitor& operator=(const InteractionMonitor&) = delete;

    // The process-wide instance, created on first use and never released.
    static InteractionMonitor& shared();

    static Instant now() { return std::chrono::time_point_cast<Seconds>(Clock::now()); }
    static Instant distantPast() { return Instant(Seconds(-62135769600.0)); } // year 1

    // Replaces the last interaction unconditionally (an earlier date still wins). Cheap: one
    // lock and one assignment, no allocation, no notification.
    void noteInteraction(Instant at);
    void noteInteraction() { noteInteraction(now()); }

    Instant lastInteraction() const;

    // Seconds since the last interaction, never below 0.
    double idleDuration(Instant now) const;
    // `window` minus the seconds since the last interaction, never below 0; positive while the
    // quiet window has not yet passed.
    double backoffRemaining(Instant now, double window) const;

private:
    mutable std::mutex m_lock; // held only for the copy or assignment, never across a call
    Instant m_lastInteraction = distantPast();
};

} // namespace tarvo
