#pragma once
// The audit trail of the MCP server: every step of every tool call and every change of the service
// and of the client connection. A record reaches the in-memory window and the observers only
// after it is durable; after the first failed write the log refuses every later record, so the
// host refuses every later audited call.
//
// Thread-safe: its operations run one at a time (the log serialises them itself), from any
// thread. Recording and exporting touch the disk and belong off the main thread.

#include "QuaroMCP/AuditLogEntry.h"
#include "QuaroMCP/AuditLogStorage.h"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quaro {

// The snapshots of the newest records for one observer. The buffer keeps only the newest
// undelivered snapshot, so a slow reader skips intermediate ones. Destroying the stream (or
// finish()) unregisters the observer from its log.
class AuditRecentStream {
public:
    ~AuditRecentStream();
    AuditRecentStream(const AuditRecentStream&) = delete;
    AuditRecentStream& operator=(const AuditRecentStream&) = delete;

    // The undelivered snapshot, if any; taking it empties the buffer.
    std::optional<std::vector<AuditLogEntry>> take();
    // Waits until a snapshot is there or the deadline passes.
    std::optional<std::vector<AuditLogEntry>> waitNext(std::chrono::steady_clock::time_point deadline);
    // Called (on the recording thread, after the log's own work is done) each time a snapshot
    // arrives; typically posts to the main thread, which then calls take(). The first snapshot
    // is already in the buffer when observeRecent answers.
    void setOnAvailable(std::function<void()> callback);
    // Stops the stream and unregisters it; an undelivered snapshot and later ones are dropped.
    void finish();

    struct Channel;

private:
    friend class AuditLog;
    explicit AuditRecentStream(std::shared_ptr<Channel> channel);
    std::shared_ptr<Channel> channel_;
};

class AuditLog {
public:
    using Entry = AuditLogEntry;
    using Phase = AuditLogEntry::Phase;
    using SystemEvent = AuditLogSystemEvent;
    using RetentionPolicy = AuditLogRetentionPolicy;
    using PersistenceError = AuditLogPersistenceError;

    // The persistent log at the live file `storageURL`; its window is the retained history and
    // its cap the retention's maximumRetainedEntries.
    static std::expected<std::unique_ptr<AuditLog>, PersistenceError> open(const std::string& storageURL,
                                                                           const RetentionPolicy& retention);
    // An in-memory log of at most `cap` entries (at least 1).
    explicit AuditLog(std::int64_t cap);
    ~AuditLog();
    AuditLog(const AuditLog&) = delete;
    AuditLog& operator=(const AuditLog&) = delete;

    // Storage present and no failure latched.
    bool isPersistent() const;
    std::int64_t count() const;

    std::expected<void, PersistenceError> record(const Entry& entry);
    // The event's entry stamped `at` (seconds since 2001-01-01).
    std::expected<void, PersistenceError> record(SystemEvent event, double at);

    // The last min(limit, count) entries, oldest first; empty for a limit below 1.
    std::vector<Entry> recent(std::int64_t limit) const;
    // A stream that holds the first snapshot at once and a new one after every successful record.
    // A negative limit counts as 0, for which every snapshot is empty.
    std::unique_ptr<AuditRecentStream> observeRecent(std::int64_t limit);

    // The window as one pretty-printed JSON array, members of each object sorted by key.
    std::expected<std::string, PersistenceError> exportData() const;
    // Writes exportData to the user's file privately and atomically; refuses the log's own files.
    // Every failure is exportFailed.
    std::expected<void, PersistenceError> exportTo(const std::string& path) const;

    // For tests: the storage's write call.
    void setStorageWriteCallForTesting(AuditLogStorage::WriteCall call);

    struct Core;

private:
    AuditLog(std::int64_t cap, std::optional<AuditLogStorage> storage);
    std::shared_ptr<Core> core_;
};

} // namespace quaro
