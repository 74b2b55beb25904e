#pragma once
// Small records the central state holds for features that build on it: the culling edit and the
// studio application's launch queue. The relink sheet's identity records live with the catalogue.

#include "Model/Asset.h"
#include "State/CullingEditService.h"
#include "State/SelectionTransitionService.h"
#include "Store/IdentityTypes.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tarvo {

// One queued launch of the studio application for a hand-off.
struct PendingStudioHandoffLaunch {
    std::uint64_t generation = 0;
    QStringList paths;

    bool operator==(const PendingStudioHandoffLaunch&) const = default;
};

// The launch queue of the studio application: at most one launch in flight, one waiting.
struct StudioLaunchReducer {
    std::uint64_t generation = 0;
    std::optional<PendingStudioHandoffLaunch> inFlight;
    std::optional<PendingStudioHandoffLaunch> pending;

    bool operator==(const StudioLaunchReducer&) const = default;
};

} // namespace tarvo
