#pragma once
// Watches the open folder tree for changes made by other programs. It calls a change handler once
// per coalesced delivery, and hands out observation leases: a lease taken before a scan answers
// afterwards, cheaply and exactly, whether anything happened in the folder since.

#include "Concurrency/Generation.h"
#include "Concurrency/SerialQueue.h"
#include "Platform/FileEvents.h"

#include <QFuture>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace tarvo {

class FolderWatcher final {
public:
    struct ObservationLease {
        std::uint64_t streamGeneration = 0;
        std::uint64_t eventGeneration = 0;
        bool valid = false; // a stream was running when the lease was taken

        bool operator==(const ObservationLease&) const = default;
    };

    // Changes within this time of the first one reach the handler as one delivery.
    static constexpr std::chrono::milliseconds latency{800};

    FolderWatcher();
    // `addWatch` stands in for the kernel call that adds one folder watch (tests make it fail or
    // stall).
    explicit FolderWatcher(FileEvents::AddWatch addWatch);
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    // Replaces the watch call for the starts that follow.
    void setAddWatch(FileEvents::AddWatch addWatch);

    // Stops any previous stream and watches `folder`'s tree, calling `onChange` on the watcher's
    // own queue. Returns at once: the walk that adds a watch per folder runs on a thread of its
    // own, so a folder on a mount that stopped answering holds up neither the caller nor a later
    // start or stop. The future gives the lease once the whole tree is watched; changes made while
    // the walk went on wait in the kernel's queue and end that lease when they are delivered.
    // The lease is invalid, and nothing is ever delivered, when the tree cannot be watched in full
    // (the system's limit of watches, a folder that is not there), and when a later start or stop
    // overtook the walk (or the watcher went away first).
    QFuture<ObservationLease> start(const QString& folder, std::function<void()> onChange);

    // Ends the stream; every lease taken before is stale from here on.
    void stop();

    // The lease for the current state.
    ObservationLease observationLease() const;

    // True when the same stream still runs, without a single delivery since `lease` was taken.
    // With `flush`, changes that happened but were not yet delivered are delivered first.
    // Never call this with `flush`, start or stop from inside the change handler.
    bool isStable(const ObservationLease& lease, bool flush);

private:
    struct Stream;
    // What a walk in flight reaches its watcher through; empty once the watcher is gone.
    struct Handoff {
        std::mutex mutex;
        FolderWatcher* owner = nullptr;
    };

    struct LeaseState {
        Generation streamGeneration; // a new one at every start and stop
        Generation eventGeneration;  // a new one at every delivery
        bool active = false;         // a stream is running and watches the whole tree
    };

    void stopLocked();
    // Adopts the tree the walk of start `generation` watched, unless a start or stop came since.
    ObservationLease install(std::uint64_t generation,
                             std::expected<std::unique_ptr<FileEvents>, FileEventsError> events);
    void pump(Stream& stream, std::stop_token stop);
    void collectLocked(Stream& stream);
    void dispatchLocked(Stream& stream);
    void deliver(std::uint64_t streamGeneration);

    std::mutex controlMutex_; // start, stop and install, one at a time
    FileEvents::AddWatch addWatch_;
    const std::shared_ptr<Handoff> handoff_ = std::make_shared<Handoff>();

    std::mutex streamMutex_;
    std::unique_ptr<Stream> stream_;
    SerialQueue queue_;
    std::mutex handlerMutex_;
    std::function<void()> onChangeHandler_;
    mutable std::mutex leaseMutex_;
    LeaseState leaseState_;
};

// The folder watcher as background scans reach it: they lock it, and find none once the
// central state that owns the watcher has gone.
struct FolderWatcherAccess {
    std::mutex lock;
    FolderWatcher* watcher = nullptr;
};

} // namespace tarvo
