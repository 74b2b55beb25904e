#pragma once
// The records of the MCP audit log and the values around them. AuditLog names them as
// AuditLog::Entry, AuditLog::SystemEvent, AuditLog::RetentionPolicy and AuditLog::PersistenceError.

#include "QuaroMCP/ToolTier.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quaro {

// The seconds between 1970-01-01 and 2001-01-01, the epoch of the audit records' "at".
inline constexpr double auditReferenceDateOffset = 978307200.0;

class AuditLogEntry {
public:
    enum class Phase { requested, allowed, denied, started, skipped, completed, failed };

    // The only way to make an entry. `at` is seconds since 2001-01-01T00:00:00Z; a value that is
    // not finite becomes 1970-01-01. `tool` is normalised with the fallback "unavailable",
    // `detail` with the empty fallback, and a reason that is not a short lower-case code becomes
    // "unspecified".
    AuditLogEntry(double at, std::string_view tool, ToolTier tier, Phase phase, std::string_view detail,
                  std::optional<std::string> reason = std::nullopt);

    // Seconds since 2001-01-01 for a point of the system clock.
    static double referenceSeconds(std::chrono::system_clock::time_point time);

    double at() const { return at_; }
    const std::string& tool() const { return tool_; }
    ToolTier tier() const { return tier_; }
    Phase phase() const { return phase_; }
    const std::string& detail() const { return detail_; }
    const std::optional<std::string>& reason() const { return reason_; }

    // The record object: "at", "tool", "tier", "phase", "detail" and, when present, "reason".
    nlohmann::json toJSON() const;
    // Accepts members in any order, ignores unknown ones, takes a null "reason" as absent;
    // nothing for a missing required member, one of the wrong type or an unknown tier or phase.
    static std::optional<AuditLogEntry> fromJSON(const nlohmann::json& object);

    bool operator==(const AuditLogEntry&) const = default;

private:
    double at_;
    std::string tool_;
    ToolTier tier_;
    Phase phase_;
    std::string detail_;
    std::optional<std::string> reason_;
};

std::string_view toString(AuditLogEntry::Phase phase);
std::optional<AuditLogEntry::Phase> parseAuditPhase(std::string_view text);

// The reason rule: absent stays absent; 1 to 128 scalars of [a-z0-9] then [a-z0-9._:-] are kept;
// anything else becomes "unspecified".
std::optional<std::string> normalizedAuditReason(const std::optional<std::string>& reason);

// The records that no tool call makes.
enum class AuditLogSystemEvent {
    consentEnabled,
    consentDisabled,
    connectionOpened,
    connectionClosed,
    authenticationTokenMismatch,
    authenticationTimeout,
    authenticationMalformed,
};

// The raw value, also the entry's reason ("consent:enabled" ...).
std::string_view toString(AuditLogSystemEvent event);
std::optional<AuditLogSystemEvent> parseAuditSystemEvent(std::string_view text);
// The entry of the event at `at` (seconds since 2001), tier read.
AuditLogEntry auditEntry(AuditLogSystemEvent event, double at);

struct AuditLogRetentionPolicy {
    // Clamps: at least 1 entry, at least 16,384 bytes, 0 to 16 archives.
    AuditLogRetentionPolicy(std::int64_t maximumEntriesPerFile, std::int64_t maximumFileBytes,
                            std::int64_t rotatedFileCount);

    std::int64_t maximumEntriesPerFile;
    std::int64_t maximumFileBytes;
    std::int64_t rotatedFileCount;

    // maximumEntriesPerFile × (rotatedFileCount + 1), INT64_MAX when that overflows.
    std::int64_t maximumRetainedEntries() const;
    // Whether that product overflowed.
    bool retainedEntriesOverflow() const;

    bool operator==(const AuditLogRetentionPolicy&) const = default;
};

enum class AuditLogPersistenceError { unsafeStorage, storageInUse, ioFailure, entryTooLarge, exportFailed };

// "The audit storage location is unsafe." ...
std::string_view describe(AuditLogPersistenceError error);

} // namespace quaro
