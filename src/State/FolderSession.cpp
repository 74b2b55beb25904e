/*
 * Ties a session to the folder generation current at its construction, and asks its work to stop
 * on destruction.
 */
#include "State/FolderSession.h"

#include "State/PublishedProperties.h"

namespace tarvo {

FolderSession::FolderSession(Host& host, const Environment& environment)
    : host_(host), environment_(environment), generation_(environment.folderGeneration.current())
{
}

FolderSession::~FolderSession()
{
    // These are requests only; nothing here waits for running work to end.
    indexTask_.cancel();
    gridBackfillStop_.request_stop();
    idleDerivativeReconcileStop_.request_stop();
    idleReconcileIndexTask_.cancel();
    identityBackfillTask_.cancel();
    refreshDebounceTask_.cancel();
}

// The work of an older folder generation (an earlier open, refresh or close) is stale.
bool FolderSession::isCurrent(std::uint64_t generation) const
{
    return environment_.folderGeneration.current() == generation;
}

bool FolderSession::isCurrent(const QString& url, std::uint64_t generation) const
{
    // With no folder open the comparison is false for any `url`.
    return host_.published().folder() == url && isCurrent(generation);
}

void FolderSession::noteSelectionMoved()
{
    // Moves before the first published order are not recorded.
    if (didPublishOpenOrder_)
        userAdjustedSelectionSinceOpen_ = true;
}

} // namespace tarvo
