#pragma once
// The persistence lane: one serial queue on which decision writes and resume-point writes reach
// the catalogue in the order they were made, off the GUI thread. Failures go to the host, which
// logs them and raises the failure banner; the host is held weakly through a shared reference
// the state clears before it goes away.

#include "Concurrency/MainQueue.h"
#include "Concurrency/SerialQueue.h"
#include "Model/Asset.h"

#include <QFuture>
#include <QString>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace tarvo {

class Database;

// The outcome of a decision write that an assistant waits for. This lane gives committed,
// unavailable and writeFailed; the confirmed-edit flow the others.
enum class CullingPersistenceOutcome {
    committed,
    notNeeded,
    unavailable,
    writeFailed,
    assetMissing,
    contextInvalidated
};

// What the lane requires of the object it reports to.
class AppStatePersistenceServiceHost {
public:
    // Any thread: the lane calls it after the catalogue's lock was released.
    virtual void reportPersistenceWriteFailure(const QString& operation, const QString& error) = 0;
    // GUI thread.
    virtual void markPersistenceWriteFailed() = 0;

protected:
    ~AppStatePersistenceServiceHost() = default;
};

// The weak link from queued work to the host.
class AppStatePersistenceServiceHostReference final {
public:
    explicit AppStatePersistenceServiceHostReference(AppStatePersistenceServiceHost* host) : value_(host) {}
    // Runs `body` with the host while it exists; the host cannot go away meanwhile.
    template <class Body> void withHost(Body&& body)
    {
        std::lock_guard guard(lock_);
        if (value_)
            body(*value_);
    }
    void clear()
    {
        std::lock_guard guard(lock_);
        value_ = nullptr;
    }

private:
    std::mutex lock_;
    AppStatePersistenceServiceHost* value_;
};

class AppStatePersistenceService final {
public:
    static constexpr int resumeWriteDebounceMs = 400;

    // On the GUI thread; `queue` times the resume write's debounce.
    explicit AppStatePersistenceService(AppStatePersistenceServiceHost* host,
                                        MainQueue& queue = MainQueue::standard());
    // Submits a resume write still waiting for its debounce, then runs all queued work before it
    // returns: nothing that was asked for is dropped.
    ~AppStatePersistenceService();
    AppStatePersistenceService(const AppStatePersistenceService&) = delete;
    AppStatePersistenceService& operator=(const AppStatePersistenceService&) = delete;

    const std::shared_ptr<AppStatePersistenceServiceHostReference>& hostReference() const
    {
        return hostReference_;
    }

    // Queues the photo's rating, label and flag as they are now; without a catalogue, nothing.
    // A photo without a catalogue row changes nothing; that loss is written to the system log.
    void persistCulling(const Asset& asset, const std::shared_ptr<Database>& database);

    // The same write for an assistant, which must know whether it reached the catalogue: the
    // future finishes on the GUI thread once the lane has run it. Without a catalogue it is
    // unavailable at once; a failure, a missing row included, is reported to the host, raises
    // the failure flag and gives writeFailed.
    QFuture<CullingPersistenceOutcome> persistCullingForMCP(const Asset& asset,
                                                            const std::shared_ptr<Database>& database);

    // (Re)arms the debounced resume write; without a catalogue, folder or photo the pending one
    // stays armed.
    void scheduleResumeWrite(const std::shared_ptr<Database>& database, const std::optional<QString>& folder,
                             const std::optional<QString>& assetID);
    // Cancels the debounce and writes the resume point now, after all earlier lane work.
    void flushResumeWrite(const std::shared_ptr<Database>& database, const std::optional<QString>& folder,
                          const std::optional<QString>& assetID);

    // As flushResumeWrite, for the end of the process: waits at most `bound`. False when the
    // lane had not finished by then.
    bool flushResumeWriteWithin(const std::shared_ptr<Database>& database,
                                const std::optional<QString>& folder, const std::optional<QString>& assetID,
                                std::chrono::milliseconds bound);

    bool hasPendingResumeWrite() const { return pendingResumeWrite_.isPending(); }
    bool isOnLane() const { return lane_.isCurrent(); }
    // Waits until every write queued so far has run.
    void drain() { lane_.drain(); }

private:
    void submitResumeWrite(const std::shared_ptr<Database>& database, const QString& folder,
                           const QString& assetID);

    std::shared_ptr<AppStatePersistenceServiceHostReference> hostReference_;
    MainQueue& queue_;
    WorkItem pendingResumeWrite_;
    std::shared_ptr<Database> pendingDatabase_;
    QString pendingFolder_;
    QString pendingAssetID_;
    SerialQueue lane_;
};

} // namespace tarvo
