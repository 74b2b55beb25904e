/*
 * Defines what an audit entry may hold and how it is turned into JSON and back. The entry's
 * constructor normalises the time and the texts, and both fromJSON and auditEntry build through
 * it, so restored and system entries keep the same rules as fresh ones. Two tables tie phases and
 * system events to their fixed texts and are searched in both directions. The retention policy
 * clamps its limits when it is built and derives from them how many entries may be kept.
 */
#include "QuaroMCP/AuditLogEntry.h"

#include "QuaroMCP/MCPAuditText.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace quaro {

namespace {

// Used for writing and parsing alike: changing a text here makes entries stored with the old one
// unreadable to fromJSON.
constexpr std::array<std::pair<AuditLogEntry::Phase, std::string_view>, 7> phaseNames{{
    {AuditLogEntry::Phase::requested, "requested"},
    {AuditLogEntry::Phase::allowed, "allowed"},
    {AuditLogEntry::Phase::denied, "denied"},
    {AuditLogEntry::Phase::started, "started"},
    {AuditLogEntry::Phase::skipped, "skipped"},
    {AuditLogEntry::Phase::completed, "completed"},
    {AuditLogEntry::Phase::failed, "failed"},
}};

// One system event with its parseable text (raw) and the values auditEntry puts into the entry.
struct SystemEventRecord {
    AuditLogSystemEvent event;
    std::string_view raw;
    std::string_view tool;
    AuditLogEntry::Phase phase;
    std::string_view detail;
};

constexpr std::string_view authenticationFailed = "Agent authentication failed.";

// The three authentication events share tool, phase and detail; only raw, which becomes the
// entry's reason, tells them apart. Each raw text must therefore satisfy normalizedAuditReason, or
// it would be recorded as "unspecified".
constexpr std::array<SystemEventRecord, 7> systemEvents{{
    {AuditLogSystemEvent::consentEnabled, "consent:enabled", "service", AuditLogEntry::Phase::allowed,
     "MCP service enabled."},
    {AuditLogSystemEvent::consentDisabled, "consent:disabled", "service", AuditLogEntry::Phase::denied,
     "MCP service disabled."},
    {AuditLogSystemEvent::connectionOpened, "connection:opened", "connection", AuditLogEntry::Phase::allowed,
     "Agent connection opened."},
    {AuditLogSystemEvent::connectionClosed, "connection:closed", "connection",
     AuditLogEntry::Phase::completed, "Agent connection closed."},
    {AuditLogSystemEvent::authenticationTokenMismatch, "authentication:token-mismatch", "connection",
     AuditLogEntry::Phase::denied, authenticationFailed},
    {AuditLogSystemEvent::authenticationTimeout, "authentication:timeout", "connection",
     AuditLogEntry::Phase::denied, authenticationFailed},
    {AuditLogSystemEvent::authenticationMalformed, "authentication:malformed", "connection",
     AuditLogEntry::Phase::denied, authenticationFailed},
}};

// Needs a row for every event, since a value without one gets the first row. The reference points
// into the static table and stays valid.
const SystemEventRecord& recordOf(AuditLogSystemEvent event)
{
    for (const auto& record : systemEvents) {
        if (record.event == event)
            return record;
    }
    return systemEvents.front();
}

bool isLowerAlphanumeric(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

} // namespace

// Accepts any input and repairs it instead of failing. A time that is NaN or infinite, which JSON
// cannot express, becomes the negative offset, the value referenceSeconds gives for the start of
// 1970.
AuditLogEntry::AuditLogEntry(double at, std::string_view tool, ToolTier tier, Phase phase,
                             std::string_view detail, std::optional<std::string> reason)
    : at_(std::isfinite(at) ? at : -auditReferenceDateOffset),
      tool_(MCPAuditText::normalized(tool, MCPAuditText::unicodeScalarLimit, "unavailable")), tier_(tier),
      phase_(phase), detail_(MCPAuditText::normalized(detail, MCPAuditText::unicodeScalarLimit, "")),
      reason_(normalizedAuditReason(reason))
{
}

// Moves the clock's 1970-based seconds to the reference date by subtracting the offset, so earlier
// times come out negative.
double AuditLogEntry::referenceSeconds(std::chrono::system_clock::time_point time)
{
    using Seconds = std::chrono::duration<double>;
    return std::chrono::duration_cast<Seconds>(time.time_since_epoch()).count() - auditReferenceDateOffset;
}

nlohmann::json AuditLogEntry::toJSON() const
{
    nlohmann::json object = {
        {"at", at_},
        {"tool", tool_},
        {"tier", std::string(toString(tier_))},
        {"phase", std::string(toString(phase_))},
        {"detail", detail_},
    };
    // An absent reason is left out and not written as null; fromJSON accepts both forms.
    if (reason_)
        object["reason"] = *reason_;
    return object;
}

// Reads an entry strictly: a missing member, a wrong type or an unknown tier or phase rejects the
// whole object. Extra members are ignored.
std::optional<AuditLogEntry> AuditLogEntry::fromJSON(const nlohmann::json& object)
{
    if (!object.is_object())
        return std::nullopt;
    auto member = [&](const char* name) -> const nlohmann::json* {
        auto it = object.find(name);
        return it == object.end() ? nullptr : &*it;
    };
    const nlohmann::json* at = member("at");
    const nlohmann::json* tool = member("tool");
    const nlohmann::json* tier = member("tier");
    const nlohmann::json* phase = member("phase");
    const nlohmann::json* detail = member("detail");
    // Any JSON number will do for the time, so an integer 12 is read as 12.0.
    if (!at || !at->is_number() || !tool || !tool->is_string() || !tier || !tier->is_string() || !phase ||
        !phase->is_string() || !detail || !detail->is_string())
        return std::nullopt;
    std::optional<ToolTier> parsedTier = parseToolTier(tier->get_ref<const std::string&>());
    std::optional<Phase> parsedPhase = parseAuditPhase(phase->get_ref<const std::string&>());
    if (!parsedTier || !parsedPhase)
        return std::nullopt;
    std::optional<std::string> reason;
    if (const nlohmann::json* value = member("reason"); value && !value->is_null()) {
        if (!value->is_string())
            return std::nullopt;
        reason = value->get<std::string>();
    }
    // The constructor normalises again, so text edited in storage cannot bring in an entry that
    // breaks the rules.
    return AuditLogEntry(at->get<double>(), tool->get_ref<const std::string&>(), *parsedTier, *parsedPhase,
                         detail->get_ref<const std::string&>(), std::move(reason));
}

std::string_view toString(AuditLogEntry::Phase phase)
{
    for (const auto& [value, name] : phaseNames) {
        if (value == phase)
            return name;
    }
    // Reached only by a value outside the table.
    return "failed";
}

std::optional<AuditLogEntry::Phase> parseAuditPhase(std::string_view text)
{
    for (const auto& [value, name] : phaseNames) {
        if (name == text)
            return value;
    }
    return std::nullopt;
}

// Keeps "no reason" apart from "bad reason": an absent one stays absent, an unacceptable one
// becomes "unspecified". That word passes the check itself, so normalising twice changes nothing,
// which AuditLog::record relies on when it rebuilds entries.
std::optional<std::string> normalizedAuditReason(const std::optional<std::string>& reason)
{
    if (!reason)
        return std::nullopt;
    const std::string& text = *reason;
    // Every accepted scalar is ASCII, so the byte count is the scalar count.
    bool valid = !text.empty() && text.size() <= 128 && isLowerAlphanumeric(text.front());
    // The first character must be a lower-case letter or digit; later ones may also be one of four
    // punctuation marks. So "consent:enabled" passes, while "Token", ":x" and a text of 129
    // characters do not.
    for (std::size_t i = 1; valid && i < text.size(); ++i) {
        char c = text[i];
        valid = isLowerAlphanumeric(c) || c == '.' || c == '_' || c == ':' || c == '-';
    }
    return valid ? text : std::string("unspecified");
}

std::string_view toString(AuditLogSystemEvent event)
{
    return recordOf(event).raw;
}

std::optional<AuditLogSystemEvent> parseAuditSystemEvent(std::string_view text)
{
    for (const auto& record : systemEvents) {
        if (record.raw == text)
            return record.event;
    }
    return std::nullopt;
}

// Builds the entry for a system event from its table row, with raw as the reason, so
// parseAuditSystemEvent can recover the event from it.
AuditLogEntry auditEntry(AuditLogSystemEvent event, double at)
{
    const SystemEventRecord& record = recordOf(event);
    return AuditLogEntry(at, record.tool, ToolTier::read, record.phase, record.detail,
                         std::string(record.raw));
}

// Pulls values outside the limits to the nearest allowed one instead of rejecting them: 0 entries,
// 100 bytes and 40 rotated files become 1, 16,384 and 16.
AuditLogRetentionPolicy::AuditLogRetentionPolicy(std::int64_t maximumEntriesPerFile,
                                                 std::int64_t maximumFileBytes, std::int64_t rotatedFileCount)
    : maximumEntriesPerFile(std::max<std::int64_t>(maximumEntriesPerFile, 1)),
      maximumFileBytes(std::max<std::int64_t>(maximumFileBytes, 16'384)),
      rotatedFileCount(std::clamp<std::int64_t>(rotatedFileCount, 0, 16))
{
}

// Tells whether maximumRetainedEntries had to saturate, which its result alone does not show for
// certain.
bool AuditLogRetentionPolicy::retainedEntriesOverflow() const
{
    std::int64_t product;
    return __builtin_mul_overflow(maximumEntriesPerFile, rotatedFileCount + 1, &product);
}

// Entries per file times the rotated files plus one: 1000 entries and 4 rotated files give 5000.
// AuditLog::open uses this as the cap of the window.
std::int64_t AuditLogRetentionPolicy::maximumRetainedEntries() const
{
    std::int64_t product;
    // The builtin reports overflow without the undefined behaviour of a plain signed
    // multiplication. With 2^62 entries and 1 rotated file the product would be 2^63, one too
    // many, so the maximum is returned.
    if (__builtin_mul_overflow(maximumEntriesPerFile, rotatedFileCount + 1, &product))
        return std::numeric_limits<std::int64_t>::max();
    return product;
}

std::string_view describe(AuditLogPersistenceError error)
{
    switch (error) {
    case AuditLogPersistenceError::unsafeStorage:
        return "The audit storage location is unsafe.";
    case AuditLogPersistenceError::storageInUse:
        return "The audit storage location already has an active owner.";
    case AuditLogPersistenceError::ioFailure:
        return "The audit entry could not be persisted.";
    case AuditLogPersistenceError::entryTooLarge:
        return "The normalized audit entry exceeds the retention limit.";
    case AuditLogPersistenceError::exportFailed:
        return "The audit export could not be written.";
    }
    // Covers a value outside the enumerators, which C++ allows an enum to hold; the switch has no
    // default.
    return "The audit entry could not be persisted.";
}

} // namespace quaro
