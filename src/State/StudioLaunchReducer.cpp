/*
 * Decides which studio launch runs next and when an outcome is worth reporting. The owner has to
 * carry out each open action and answer it with complete, since inFlight blocks later launches
 * until then.
 */
#include "State/StudioLaunchReducer.h"

namespace tarvo {

std::uint64_t StudioLaunchReducer::beginGeneration()
{
    return ++generation;
}

StudioLaunchAction StudioLaunchReducer::enqueue(PendingStudioHandoffLaunch launch)
{
    pending = std::move(launch);
    return startNextIfIdle();
}

StudioLaunchAction StudioLaunchReducer::complete(std::uint64_t finished, bool launched)
{
    if (!inFlight || inFlight->generation != finished)
        return StudioLaunchAction::nothing();
    // Emptied first, because startNextIfIdle refuses while a launch is in flight. If 3 replaced 2
    // while 1 ran, completing 1 opens 3.
    const PendingStudioHandoffLaunch done = *std::exchange(inFlight, std::nullopt);
    if (StudioLaunchAction next = startNextIfIdle(); next.kind != StudioLaunchAction::Kind::none)
        return next;
    if (finished != generation)
        return StudioLaunchAction::nothing();
    return StudioLaunchAction::report(done.count, launched,
                                      launched && done.handoffProtocol == StudioHandoffProtocol::inboxV2);
}

StudioLaunchAction StudioLaunchReducer::startNextIfIdle()
{
    if (inFlight || !pending)
        return StudioLaunchAction::nothing();
    inFlight = std::exchange(pending, std::nullopt);
    return StudioLaunchAction::open(*inFlight);
}

} // namespace tarvo
