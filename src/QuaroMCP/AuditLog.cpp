/*
 * Keeps a bounded window of audit entries in memory, optionally backed by storage, and feeds
 * snapshots of its newest part to observers. A record goes to storage first, then into the window,
 * then into each observer's channel, and the wake-up callbacks run last, after the log's mutex is
 * released. A channel is shared by its stream and the log and has a mutex of its own. Locks nest
 * in one order, log before channel, and nothing here takes the log's mutex while holding a
 * channel's. The channel points back to the log weakly, so a stream does not keep its log alive.
 */
#include "QuaroMCP/AuditLog.h"

#include "QuaroMCP/JSONWriter.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

namespace quaro {

using Error = AuditLogPersistenceError;

// The buffer of one observer: only the newest undelivered snapshot is kept.
struct AuditRecentStream::Channel {
    // Guards pending, onAvailable and finished. The limit, id and log fields are set before the
    // channel is registered and stay unchanged, so they are read without it.
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::vector<AuditLogEntry>> pending;
    std::function<void()> onAvailable;
    bool finished = false;
    std::int64_t limit = 0;
    std::uint64_t id = 0;
    std::weak_ptr<AuditLog::Core> log;

    // Stores the snapshot; answers the callback to run once the log's lock is released.
    std::function<void()> offer(std::vector<AuditLogEntry> snapshot)
    {
        std::lock_guard lock(mutex);
        // finish() sets this flag before it unregisters the channel, so a record made in between
        // can still find the channel here; its snapshot is dropped.
        if (finished)
            return {};
        // Overwrites a snapshot nobody has taken yet, so a slow reader costs one buffer and not a
        // growing queue.
        pending = std::move(snapshot);
        changed.notify_all();
        // Returns a copy, so the callback can run without this mutex held and may itself call
        // take().
        return onAvailable;
    }
};

// The state behind the log, held by shared_ptr so that channels can refer to it weakly. The
// methods ending in "Locked" expect the caller to hold the mutex.
struct AuditLog::Core {
    mutable std::mutex mutex;
    std::vector<Entry> entries;
    std::int64_t cap = 1;
    std::optional<AuditLogStorage> storage;
    // Set by the first failed append and never cleared, so the log stays closed to records for the
    // rest of its life.
    bool persistenceFailureLatched = false;
    std::map<std::uint64_t, std::shared_ptr<AuditRecentStream::Channel>> observers;
    std::uint64_t nextObserverID = 1;

    std::vector<Entry> recentLocked(std::int64_t limit) const
    {
        // Must come before the cast below, where a negative limit would turn into a huge unsigned
        // count.
        if (limit < 1)
            return {};
        // With 4 entries, a limit of 10 gives all 4 and a limit of 2 gives the last two.
        auto count = std::min<std::size_t>(static_cast<std::size_t>(limit), entries.size());
        return {entries.end() - static_cast<std::ptrdiff_t>(count), entries.end()};
    }

    // Hands every observer its snapshot; answers the wake-up callbacks to run after unlocking.
    std::vector<std::function<void()>> feedLocked()
    {
        std::vector<std::function<void()>> wakeUps;
        for (auto& [id, channel] : observers) {
            if (auto wake = channel->offer(recentLocked(channel->limit)))
                wakeUps.push_back(std::move(wake));
        }
        return wakeUps;
    }
};

AuditRecentStream::AuditRecentStream(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}

AuditRecentStream::~AuditRecentStream()
{
    // Unregisters the channel; after an explicit finish() this does nothing.
    finish();
}

std::optional<std::vector<AuditLogEntry>> AuditRecentStream::take()
{
    std::lock_guard lock(channel_->mutex);
    return std::exchange(channel_->pending, std::nullopt);
}

// Returns at once if a snapshot is already buffered. Nothing is answered both when the deadline
// passes and when the stream is finished, since finish() empties the buffer before waking the
// waiter.
std::optional<std::vector<AuditLogEntry>>
AuditRecentStream::waitNext(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(channel_->mutex);
    channel_->changed.wait_until(lock, deadline,
                                 [&] { return channel_->pending.has_value() || channel_->finished; });
    return std::exchange(channel_->pending, std::nullopt);
}

// Does not call the callback for a snapshot that is already buffered, so the caller should also
// take() once after setting it.
void AuditRecentStream::setOnAvailable(std::function<void()> callback)
{
    std::lock_guard lock(channel_->mutex);
    channel_->onAvailable = std::move(callback);
}

// Works in two steps with separate locks. The channel's mutex must be released before the log's is
// taken, because recording locks them the other way round and the two could deadlock.
void AuditRecentStream::finish()
{
    {
        std::lock_guard lock(channel_->mutex);
        if (channel_->finished)
            return;
        channel_->finished = true;
        channel_->pending.reset();
        channel_->onAvailable = nullptr;
        channel_->changed.notify_all();
    }
    // The log may already be gone; then there is nothing to unregister from.
    if (auto core = channel_->log.lock()) {
        std::lock_guard lock(core->mutex);
        core->observers.erase(channel_->id);
    }
}

// Opens the storage and takes over the entries it read back as the window. They are assigned
// without the mutex because no other thread can know the new log yet.
std::expected<std::unique_ptr<AuditLog>, Error> AuditLog::open(const std::string& storageURL,
                                                               const RetentionPolicy& retention)
{
    auto opened = AuditLogStorage::open(storageURL, retention);
    if (!opened)
        return std::unexpected(opened.error());
    std::unique_ptr<AuditLog> log(
        new AuditLog(retention.maximumRetainedEntries(), std::move(opened->storage)));
    log->core_->entries = std::move(opened->entries);
    return log;
}

AuditLog::AuditLog(std::int64_t cap) : AuditLog(cap, std::nullopt) {}

AuditLog::AuditLog(std::int64_t cap, std::optional<AuditLogStorage> storage) : core_(std::make_shared<Core>())
{
    // A cap of at least 1 keeps the newest entry from being trimmed away right after it is added,
    // and makes the later cast to an unsigned size valid.
    core_->cap = std::max<std::int64_t>(cap, 1);
    core_->storage = std::move(storage);
}

AuditLog::~AuditLog() = default;

bool AuditLog::isPersistent() const
{
    std::lock_guard lock(core_->mutex);
    return core_->storage.has_value() && !core_->persistenceFailureLatched;
}

std::int64_t AuditLog::count() const
{
    std::lock_guard lock(core_->mutex);
    return static_cast<std::int64_t>(core_->entries.size());
}

// Stores one entry durably and then publishes it. On failure neither the window nor the observers
// see the entry.
std::expected<void, Error> AuditLog::record(const Entry& entry)
{
    // Entries are normalised by their only constructor; building it again keeps that true for
    // every record, however it was made.
    const Entry normalised(entry.at(), entry.tool(), entry.tier(), entry.phase(), entry.detail(),
                           entry.reason());
    std::vector<std::function<void()>> wakeUps;
    {
        std::lock_guard lock(core_->mutex);
        bool replaced = false;
        if (core_->storage) {
            if (core_->persistenceFailureLatched)
                return std::unexpected(Error::ioFailure);
            auto appended = core_->storage->append(normalised);
            if (!appended) {
                // Whatever the append error was, it is returned here once; later records get
                // ioFailure without reaching the storage.
                core_->persistenceFailureLatched = true;
                return std::unexpected(appended.error());
            }
            // A successful append may carry a whole new list of entries. It then replaces the
            // window, and the new entry is not pushed a second time.
            if (*appended) {
                core_->entries = std::move(**appended);
                replaced = true;
            }
        }
        if (!replaced) {
            core_->entries.push_back(normalised);
            auto cap = static_cast<std::size_t>(core_->cap);
            // Drops the oldest entries: with a cap of 3 and 4 entries, just the first one goes.
            if (core_->entries.size() > cap)
                core_->entries.erase(core_->entries.begin(),
                                     core_->entries.end() - static_cast<std::ptrdiff_t>(cap));
        }
        wakeUps = core_->feedLocked();
    }
    // No lock is held here, so a callback may call back into the log, which would otherwise
    // deadlock on its non-recursive mutex.
    for (auto& wake : wakeUps)
        wake();
    return {};
}

std::expected<void, Error> AuditLog::record(SystemEvent event, double at)
{
    return record(auditEntry(event, at));
}

std::vector<AuditLog::Entry> AuditLog::recent(std::int64_t limit) const
{
    std::lock_guard lock(core_->mutex);
    return core_->recentLocked(limit);
}

std::unique_ptr<AuditRecentStream> AuditLog::observeRecent(std::int64_t limit)
{
    auto channel = std::make_shared<AuditRecentStream::Channel>();
    channel->limit = std::max<std::int64_t>(limit, 0);
    channel->log = core_;
    {
        // The first snapshot and the registration share one lock, so no record can fall between
        // them and be missed.
        std::lock_guard lock(core_->mutex);
        channel->id = core_->nextObserverID++;
        channel->pending = core_->recentLocked(channel->limit);
        core_->observers.emplace(channel->id, channel);
    }
    return std::unique_ptr<AuditRecentStream>(new AuditRecentStream(std::move(channel)));
}

std::expected<std::string, Error> AuditLog::exportData() const
{
    nlohmann::json array = nlohmann::json::array();
    {
        // Entries are copied to JSON under the lock; the formatting happens after it, so recording
        // does not wait for it.
        std::lock_guard lock(core_->mutex);
        for (const Entry& entry : core_->entries)
            array.push_back(entry.toJSON()); // nlohmann::json objects keep their members sorted by key
    }
    auto text = JSONWriter::write(array, JSONWriter::Style::pretty);
    if (!text)
        return std::unexpected(Error::exportFailed);
    return std::move(*text);
}

std::expected<void, Error> AuditLog::exportTo(const std::string& path) const
{
    {
        // This lock must end before exportData, which takes the same mutex.
        std::lock_guard lock(core_->mutex);
        if (core_->storage) {
            auto reserved = core_->storage->isReservedExportDestination(path);
            // A check that fails counts as a refusal too, so the export goes ahead only when the
            // path is known not to be reserved.
            if (!reserved || *reserved)
                return std::unexpected(Error::exportFailed);
        }
    }
    auto bytes = exportData();
    if (!bytes)
        return std::unexpected(Error::exportFailed);
    if (!AuditLogStorage::writePrivateExport(*bytes, path))
        return std::unexpected(Error::exportFailed);
    return {};
}

void AuditLog::setStorageWriteCallForTesting(AuditLogStorage::WriteCall call)
{
    std::lock_guard lock(core_->mutex);
    if (core_->storage)
        core_->storage->setWriteCallForTesting(std::move(call));
}

} // namespace quaro
