// Decision and resume-point writes through the persistence lane, and how their failures reach
// the user: one line in the system log per failure and a banner flag that stays raised.

#include "Concurrency/MainThread.h"
#include "State/AppState.h"

namespace tarvo {

AppStatePersistenceService& AppState::persistenceService()
{
    if (!persistenceService_)
        persistenceService_ = std::make_unique<AppStatePersistenceService>(this);
    return *persistenceService_;
}

// The photo's new intent version; versions only grow.
std::uint64_t AppState::advanceCullingIntent(const QString& assetID)
{
    // Unsigned: wraps at 2^64 rather than overflowing.
    return ++cullingIntentVersionByID[assetID];
}

void AppState::persist(const Asset& asset)
{
    advanceCullingIntent(asset.id);
    persistenceService().persistCulling(asset, database_);
}

void AppState::scheduleResumeWrite()
{
    const std::optional<Asset> cursor = selected();
    persistenceService().scheduleResumeWrite(database_, folder_,
                                             cursor ? std::optional<QString>(cursor->id) : std::nullopt);
}

void AppState::flushResumeWrite()
{
    const std::optional<Asset> cursor = selected();
    persistenceService().flushResumeWrite(database_, folder_,
                                          cursor ? std::optional<QString>(cursor->id) : std::nullopt);
}

std::optional<int> AppState::resumeIndex(const QList<Asset>& order, const std::optional<QString>& savedID)
{
    if (order.isEmpty())
        return std::nullopt;
    if (!savedID)
        return 0;
    for (int position = 0; position < order.size(); ++position)
        if (order.at(position).id == *savedID)
            return position;
    return 0;
}

// Any thread: logs the failure once and raises persistenceWriteFailed on the GUI thread.
void AppState::reportPersistenceWriteFailure(const QString& operation, const QString& error)
{
    AppStatePersistenceService::logFailure(operation, error);
    MainThread::post(this, [this] { markPersistenceWriteFailed(); });
}

void AppState::markPersistenceWriteFailed()
{
    // Latched: nothing lowers the flag while the process runs, and a second failure does not
    // notify again.
    if (!persistenceWriteFailed_)
        setPersistenceWriteFailed(true);
}

// Before the process ends: writes the resume point and waits until every queued decision has
// reached the catalogue, at most `bound`, the lane retrying what the catalogue refuses meanwhile.
// False when some had not landed by then: each of those is named in the system log.
bool AppState::drainPersistenceBeforeQuit(std::chrono::milliseconds bound)
{
    const std::optional<Asset> cursor = selected();
    AppStatePersistenceService& lane = persistenceService();
    if (lane.flushResumeWriteWithin(database_, folder_,
                                    cursor ? std::optional<QString>(cursor->id) : std::nullopt, bound))
        return true;
    lane.reportUndeliveredWrites();
    return false;
}

} // namespace tarvo
