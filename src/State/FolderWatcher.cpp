#include "State/FolderWatcher.h"

#include "Scan/ScannerSupportedFormats.h"

#include <QLoggingCategory>
#include <QPromise>

#include <thread>

namespace tarvo {

Q_LOGGING_CATEGORY(lcFolderWatcher, "tarvo.state.folderwatcher")

namespace {

// What the folder scan never looks at: hidden names, and the export's Selects and Rejects folders.
// Changes there cannot change a scan, and the program's own temporary files are hidden siblings.
bool skippedByScan(std::string_view name, bool isDirectory)
{
    if (name.starts_with('.'))
        return true;
    return isDirectory &&
           Scanner::isSkipDir(QByteArrayView(name.data(), static_cast<qsizetype>(name.size())));
}

} // namespace

struct FolderWatcher::Stream {
    std::unique_ptr<FileEvents> events;
    std::uint64_t generation = 0; // the stream generation its start gave it
    std::mutex mutex;             // reading events and the coalescing state below
    bool pending = false;         // changes not yet delivered
    std::chrono::steady_clock::time_point deadline{};
    bool complete = true; // every folder of the tree is watched
    std::jthread thread;  // last: stopped and joined first
};

FolderWatcher::FolderWatcher() : FolderWatcher(FileEvents::AddWatch{}) {}

FolderWatcher::FolderWatcher(FileEvents::AddWatch addWatch)
    : addWatch_(std::move(addWatch)), queue_(QStringLiteral(TARVO_BUNDLE_ID ".folderwatcher"))
{
    handoff_->owner = this;
}

FolderWatcher::~FolderWatcher()
{
    {
        // A walk still under way finds nobody to hand its tree to, and closes it itself. The walk
        // holds this lock while it installs, so no install outlives this block.
        std::lock_guard lock(handoff_->mutex);
        handoff_->owner = nullptr;
    }
    stop();
    // Deliveries already queued touch the locks and handler below; let none outlive them.
    queue_.cancelPending();
    queue_.drain();
}

QFuture<FolderWatcher::ObservationLease> FolderWatcher::start(const QString& folder,
                                                              std::function<void()> onChange)
{
    FileEvents::Options options;
    options.skip = skippedByScan;
    std::uint64_t generation = 0;
    {
        std::lock_guard control(controlMutex_);
        stopLocked();
        {
            std::lock_guard lock(handlerMutex_);
            onChangeHandler_ = std::move(onChange);
        }
        options.addWatch = addWatch_;
        // The walk's own generation: a start or stop while it walks makes its tree stale.
        std::lock_guard lock(leaseMutex_);
        generation = leaseState_.streamGeneration.bump();
        leaseState_.active = false;
    }

    auto promise = std::make_shared<QPromise<ObservationLease>>();
    promise->start();
    QFuture<ObservationLease> lease = promise->future();
    // A thread per walk, never a pool's: a walk stuck on a hung mount must not hold up the next
    // folder's. The thread owns what it made until its watcher adopts it.
    std::thread([handoff = handoff_, folder, options = std::move(options), generation, promise]() mutable {
        auto events = FileEvents::watchTree(folder, std::move(options));
        ObservationLease watched{generation, 0, false};
        {
            std::lock_guard lock(handoff->mutex);
            if (handoff->owner)
                watched = handoff->owner->install(generation, std::move(events));
        }
        promise->addResult(watched);
        promise->finish();
    }).detach();
    return lease;
}

FolderWatcher::ObservationLease
FolderWatcher::install(std::uint64_t generation,
                       std::expected<std::unique_ptr<FileEvents>, FileEventsError> events)
{
    std::lock_guard control(controlMutex_);
    {
        std::lock_guard lock(leaseMutex_);
        if (!leaseState_.streamGeneration.isCurrent(generation))
            return {generation, leaseState_.eventGeneration.current(), false};
    }
    if (!events) {
        qCWarning(lcFolderWatcher).noquote() << events.error().what();
        {
            std::lock_guard lock(handlerMutex_);
            onChangeHandler_ = nullptr;
        }
        return observationLease();
    }

    auto stream = std::make_unique<Stream>();
    stream->events = std::move(*events);
    stream->generation = generation;
    Stream* running = stream.get();
    {
        std::lock_guard lock(streamMutex_);
        stream_ = std::move(stream);
    }
    ObservationLease lease;
    {
        std::lock_guard lock(leaseMutex_);
        leaseState_.active = true;
        lease = {leaseState_.streamGeneration.current(), leaseState_.eventGeneration.current(), true};
    }
    // Events that happened during the walk, or happen before the thread runs, wait in the
    // kernel's queue; the first delivery ends the lease.
    running->thread = std::jthread([this, running](std::stop_token stop) { pump(*running, stop); });
    return lease;
}

void FolderWatcher::setAddWatch(FileEvents::AddWatch addWatch)
{
    std::lock_guard control(controlMutex_);
    addWatch_ = std::move(addWatch);
}

void FolderWatcher::stop()
{
    std::lock_guard control(controlMutex_);
    stopLocked();
}

void FolderWatcher::stopLocked()
{
    {
        std::lock_guard lock(leaseMutex_);
        leaseState_.streamGeneration.bump();
        leaseState_.active = false;
    }
    std::unique_ptr<Stream> old;
    {
        std::lock_guard lock(streamMutex_);
        old = std::move(stream_);
    }
    {
        std::lock_guard lock(handlerMutex_);
        onChangeHandler_ = nullptr;
    }
    old.reset(); // wakes the stream's thread, waits for it and closes the watches
}

FolderWatcher::ObservationLease FolderWatcher::observationLease() const
{
    std::lock_guard lock(leaseMutex_);
    return {leaseState_.streamGeneration.current(), leaseState_.eventGeneration.current(),
            leaseState_.active};
}

bool FolderWatcher::isStable(const ObservationLease& lease, bool flush)
{
    if (!lease.valid)
        return false;
    if (flush) {
        std::lock_guard streamLock(streamMutex_);
        if (!stream_)
            return false;
        {
            std::lock_guard lock(stream_->mutex);
            collectLocked(*stream_);
            if (stream_->pending)
                dispatchLocked(*stream_);
        }
        // Every delivery handed to the queue so far, the one above included, has run after this.
        queue_.drain();
    }
    std::lock_guard lock(leaseMutex_);
    return leaseState_.active && leaseState_.streamGeneration.isCurrent(lease.streamGeneration) &&
           leaseState_.eventGeneration.isCurrent(lease.eventGeneration);
}

void FolderWatcher::pump(Stream& stream, std::stop_token stop)
{
    std::stop_callback wakeOnStop(stop, [&stream] { stream.events->wake(); });
    while (!stop.stop_requested()) {
        int timeoutMs = -1;
        {
            std::lock_guard lock(stream.mutex);
            if (stream.pending) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                    stream.deadline - std::chrono::steady_clock::now());
                timeoutMs = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
            }
        }
        stream.events->wait(timeoutMs);
        if (stop.stop_requested())
            break;
        std::lock_guard lock(stream.mutex);
        collectLocked(stream);
        if (stream.pending && std::chrono::steady_clock::now() >= stream.deadline)
            dispatchLocked(stream);
    }
}

void FolderWatcher::collectLocked(Stream& stream)
{
    const FileEvents::Batch batch = stream.events->readPending();
    if (batch.failure && stream.complete) {
        // Part of the tree now goes unwatched: no lease may be stable from here on, but the rest
        // of the tree still reports its changes.
        stream.complete = false;
        qCWarning(lcFolderWatcher).noquote() << batch.failure->what();
        std::lock_guard lock(leaseMutex_);
        if (leaseState_.streamGeneration.isCurrent(stream.generation))
            leaseState_.active = false;
    }
    if (batch.changes > 0 && !stream.pending) {
        stream.pending = true;
        stream.deadline = std::chrono::steady_clock::now() + latency;
    }
}

void FolderWatcher::dispatchLocked(Stream& stream)
{
    stream.pending = false;
    queue_.async([this, generation = stream.generation] { deliver(generation); });
}

void FolderWatcher::deliver(std::uint64_t streamGeneration)
{
    {
        std::lock_guard lock(leaseMutex_);
        if (!leaseState_.streamGeneration.isCurrent(streamGeneration))
            return; // its stream was stopped while the delivery waited
        leaseState_.eventGeneration.bump();
    }
    std::function<void()> handler;
    {
        std::lock_guard lock(handlerMutex_);
        handler = onChangeHandler_;
    }
    if (handler)
        handler();
}

} // namespace tarvo
