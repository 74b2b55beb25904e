#pragma once
// The MCP audit log on disk: a live file of JSON lines, up to sixteen numbered archives beside it
// ("<leaf>.1" is the newest archive) and a hidden lock file ".<leaf>.lock" held with an exclusive
// flock for as long as the storage lives, so one owner at a time writes the audit files. Every
// record is durable before append() answers; files a crash or a foreign hand left behind are
// repaired at open; files that are not private to the user are refused.
//
// Not thread-safe: its only user, AuditLog, serialises every call.

#include "QuaroMCP/AuditLogEntry.h"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quaro {

class AuditLogStorage {
public:
    using Entry = AuditLogEntry;
    using Error = AuditLogPersistenceError;
    template <class T> using Result = std::expected<T, Error>;

    // The write call of the durable append, replaceable so that a failed write can be provoked.
    using WriteCall = std::function<ssize_t(int fd, const void* bytes, std::size_t count)>;

    struct Opened;

    // Takes ownership of the audit files at the live file's path `baseURL` (an absolute path):
    // prepares the folder privately, takes the lock, removes orphaned temporaries and archives
    // beyond retention, reads and repairs every file, renumbers the archives without gaps and
    // creates an empty live file when there is none. Answers the storage and the retained
    // records, oldest first.
    static Result<Opened> open(const std::string& baseURL, const AuditLogRetentionPolicy& retention);

    // Makes one record durable. Nothing when it was simply added; the whole retained history
    // after a rotation; just the new record when the live file was restarted without archives.
    Result<std::optional<std::vector<Entry>>> append(const Entry& entry);

    // Whether `path`, chosen for an export, is one of this storage's own files or another name
    // for one of them.
    Result<bool> isReservedExportDestination(const std::string& path) const;

    // Writes `bytes` to `path` privately (0600) and atomically through a temporary sibling.
    static Result<void> writePrivateExport(std::string_view bytes, const std::string& path);

    const std::string& baseURL() const { return baseURL_; }
    const AuditLogRetentionPolicy& retention() const { return retention_; }
    std::int64_t currentEntryCount() const { return currentEntryCount_; }
    std::int64_t currentByteCount() const { return currentByteCount_; }

    // For tests: the write call the durable append uses (the plain write(2) by default).
    void setWriteCallForTesting(WriteCall call) { writeCall_ = std::move(call); }

    // Whether `name` is a rewrite temporary of `baseLeaf`: ".<leaf>.<UUID>.tmp" or
    // ".<leaf>.<n>.<UUID>.tmp" with n from 1 to 16 written without leading zeros.
    static bool isRewriteTemporaryLeaf(std::string_view name, std::string_view baseLeaf, bool caseSensitive);
    // Whether the folder's volume tells names apart by case (not vfat, exFAT or a casefolded
    // folder); false when it cannot say.
    static bool volumeSupportsCaseSensitiveNames(const std::string& directory);

private:
    class Ownership;

    AuditLogStorage(std::string baseURL, AuditLogRetentionPolicy retention,
                    std::shared_ptr<Ownership> ownership);

    Result<void> rotate();

    std::string baseURL_;
    AuditLogRetentionPolicy retention_;
    std::shared_ptr<Ownership> ownership_;
    std::int64_t currentEntryCount_ = 0;
    std::int64_t currentByteCount_ = 0;
    WriteCall writeCall_;
};

struct AuditLogStorage::Opened {
    AuditLogStorage storage;
    std::vector<AuditLogEntry> entries;
};

} // namespace quaro
