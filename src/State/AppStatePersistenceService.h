#pragma once
// The persistence lane: one serial queue on which decision writes and resume-point writes reach
// the catalogue in the order they were made, off the GUI thread. Failures go to the host, which
// logs them and raises the failure banner; the host is held weakly through a shared reference
// the state clears before it goes away.
//
// A write the catalogue cannot take now (another program holds it locked, the disk is full) is
// kept, in order, and written again until it lands: the lane tries again on its own after a short
// wait that grows to a second, and before every later write. Nothing waits on the catalogue's
// lock for it, so the GUI thread never does. What still has not landed when the process ends is
// named in the system log.

#include "Concurrency/MainQueue.h"
#include "Concurrency/SerialQueue.h"
#include "Model/Asset.h"
#include "Store/Database.h"

#include <QFuture>
#include <QPromise>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tarvo {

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
    // The waits before the lane tries a write the catalogue refused again: the first, doubled
    // after each refusal up to the longest.
    static constexpr std::chrono::milliseconds firstRetryDelay{100};
    static constexpr std::chrono::milliseconds longestRetryDelay{1000};

    // On the GUI thread; `queue` times the resume write's debounce.
    explicit AppStatePersistenceService(AppStatePersistenceServiceHost* host,
                                        MainQueue& queue = MainQueue::standard());
    // Submits a resume write still waiting for its debounce and tries once more to write all that
    // is queued; what cannot be written even then is named in the system log.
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
    // future finishes on the GUI thread once the decision is on disk, however long the catalogue
    // stays locked. Without a catalogue it is unavailable at once; a failure that no retry can
    // mend, a missing row included, is reported to the host, raises the failure flag and gives
    // writeFailed.
    QFuture<CullingPersistenceOutcome> persistCullingForMCP(const Asset& asset,
                                                            const std::shared_ptr<Database>& database);

    // (Re)arms the debounced resume write; without a catalogue, folder or photo the pending one
    // stays armed.
    void scheduleResumeWrite(const std::shared_ptr<Database>& database, const std::optional<QString>& folder,
                             const std::optional<QString>& assetID);
    // Cancels the debounce and writes the resume point now, after all earlier lane work.
    void flushResumeWrite(const std::shared_ptr<Database>& database, const std::optional<QString>& folder,
                          const std::optional<QString>& assetID);

    // As flushResumeWrite, for the end of the process: waits at most `bound` for every queued
    // write to land, retries included. False when some had not landed by then.
    bool flushResumeWriteWithin(const std::shared_ptr<Database>& database,
                                const std::optional<QString>& folder, const std::optional<QString>& assetID,
                                std::chrono::milliseconds bound);

    // Writes one system-log line for every photo whose latest decision has not reached the
    // catalogue yet (and one for a resume point), naming what it was and the last failure; each
    // write is named once. For the end of the process.
    void reportUndeliveredWrites();
    // Queued writes that have not landed yet; any thread.
    std::size_t undeliveredWriteCount() const;
    // The photos whose latest decision has not landed yet; any thread.
    std::size_t undeliveredDecisionCount() const;

    // The system-log line of a write that did not reach the catalogue; any thread.
    static void logFailure(const QString& operation, const QString& error);

    bool hasPendingResumeWrite() const { return pendingResumeWrite_.isPending(); }
    bool isOnLane() const { return lane_.isCurrent(); }
    // Waits until every write queued so far has been tried; one the catalogue refused stays
    // queued for the next try.
    void drain() { lane_.drain(); }

private:
    struct QueuedWrite : Database::CullingWrite {
        std::shared_ptr<Database> database;
        // An assistant's write: answered once the decision landed or failed for good.
        std::shared_ptr<QPromise<CullingPersistenceOutcome>> waiter;
        std::optional<QString> lastFailure; // set once the failure was reported
        bool reportedUndelivered = false;

        // The photo's rating, label and flag as they are now.
        static QueuedWrite decision(const Asset& asset, const std::shared_ptr<Database>& database);
        QString operation() const;
    };
    // What became of one queued write at one try.
    struct Landing {
        enum class Result { landed, noRow, failed };
        Result result = Result::landed;
        QString error; // failed
    };
    // One try at writes of one catalogue; see the source.
    static std::pair<std::vector<Landing>, std::optional<QString>>
    tryWrites(Database& database, const std::vector<QueuedWrite>& writes);

    void submitResumeWrite(const std::shared_ptr<Database>& database, const QString& folder,
                           const QString& assetID);
    // GUI thread: the write joins the backlog, and the lane is asked to try it.
    void enqueue(QueuedWrite write);
    // On the lane: writes what the backlog holds, in order, until it is empty or the catalogue
    // refuses for now.
    void writeBacklog();
    void armRetry();
    void settle(const std::vector<Landing>& landings, std::size_t count,
                const std::optional<QString>& deferral);

    std::shared_ptr<AppStatePersistenceServiceHostReference> hostReference_;
    MainQueue& queue_;
    WorkItem pendingResumeWrite_;
    std::shared_ptr<Database> pendingDatabase_;
    QString pendingFolder_;
    QString pendingAssetID_;

    // Changed by the GUI thread (appending) and the lane (removing what landed); read at quit.
    mutable std::mutex backlogLock_;
    std::condition_variable backlogEmptied_;
    std::deque<QueuedWrite> backlog_;

    // Lane only.
    bool retryArmed_ = false;
    std::chrono::milliseconds retryDelay_ = firstRetryDelay;
    std::atomic<bool> closing_ = false;

    SerialQueue lane_; // last: its work uses everything above
};

} // namespace tarvo
