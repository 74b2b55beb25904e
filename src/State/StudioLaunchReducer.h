#pragma once
// The launch queue of the studio application: at most one launch in flight and one waiting, a
// newer waiting launch replacing an older one, so a burst of hand-offs opens the studio twice at
// most. A value with no side effects: each operation says what its owner is to do next.

#include "Store/StudioLink.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tarvo {

// One launch to perform for a hand-off whose request is written.
struct PendingStudioHandoffLaunch {
    QString appURL;               // the studio found for the request
    int count = 0;                // photos in the request
    std::uint64_t generation = 0; // the attempt, also the request's sequence
    StudioHandoffProtocol handoffProtocol = StudioHandoffProtocol::legacy;

    bool operator==(const PendingStudioHandoffLaunch&) const = default;
};

struct StudioLaunchAction {
    enum class Kind {
        none,
        open,   // start `launch` now
        report, // the newest launch completed: tell the user, waking the inbox first when asked
    };
    Kind kind = Kind::none;
    std::optional<PendingStudioHandoffLaunch> launch;
    int count = 0;
    bool launched = false;
    bool notifyInbox = false;

    static StudioLaunchAction nothing() { return {}; }
    static StudioLaunchAction open(PendingStudioHandoffLaunch launch)
    {
        return {Kind::open, std::move(launch), 0, false, false};
    }
    static StudioLaunchAction report(int count, bool launched, bool notifyInbox)
    {
        return {Kind::report, std::nullopt, count, launched, notifyInbox};
    }

    bool operator==(const StudioLaunchAction&) const = default;
};

struct StudioLaunchReducer {
    // The newest hand-off attempt with at least one photo; 0 before the first.
    std::uint64_t generation = 0;
    std::optional<PendingStudioHandoffLaunch> inFlight;
    std::optional<PendingStudioHandoffLaunch> pending;

    // Raises the generation by one and answers it.
    std::uint64_t beginGeneration();
    // Waits the launch (dropping one that waited) and starts it when nothing is in flight.
    StudioLaunchAction enqueue(PendingStudioHandoffLaunch launch);
    // The launch of `generation` ended. A waiting launch starts without a report for this one; a
    // newer attempt that launched nothing keeps its own feedback on screen; a completion that is
    // not the one in flight changes nothing.
    StudioLaunchAction complete(std::uint64_t generation, bool launched);

    bool operator==(const StudioLaunchReducer&) const = default;

private:
    StudioLaunchAction startNextIfIdle();
};

} // namespace tarvo
