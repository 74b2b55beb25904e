/*
 * Pins down what an audit record may contain, whether it is built directly, decoded from JSON or
 * made from a system event. Unsuitable texts and times are replaced by fixed fallbacks, whereas
 * JSON of the wrong shape gives no entry at all. Most tests are tables of input and expected
 * result, and whole entries are compared with ==, so a change to one field is noticed. The
 * retention limits and the error texts are checked at the end.
 */
#include "QuaroMCP/AuditLog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using quaro::AuditLog;
using quaro::ToolTier;
using Entry = AuditLog::Entry;
using Phase = AuditLog::Phase;

TEST(AuditLogEntry, ReasonsAreShortLowerCaseCodes)
{
    struct Case {
        std::optional<std::string> reason;
        std::optional<std::string> expected;
    };
    // The longest reason that is kept. One character more is replaced as a whole, not cut to
    // length.
    const std::string longest(128, 'a');
    // A reason starts with a lower-case letter or a digit and goes on with those or with full
    // stops, underscores, colons and hyphens. Anything else becomes "unspecified", including the
    // empty text; a reason that is absent stays absent, so the two remain distinct.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"consent:enabled", "consent:enabled"},
        {"authentication:token-mismatch", "authentication:token-mismatch"},
        {"0.a_b:c-d", "0.a_b:c-d"},
        {longest, longest},
        {std::string(129, 'a'), "unspecified"},
        {"", "unspecified"},
        {"Consent", "unspecified"},
        {"consent enabled", "unspecified"},
        {"-x", "unspecified"},
        {".x", "unspecified"},
        {"_x", "unspecified"},
        {":x", "unspecified"},
        {"caf\u00e9", "unspecified"},
    };
    for (const Case& c : cases) {
        Entry entry(0, "rate", ToolTier::write, Phase::requested, "", c.reason);
        EXPECT_EQ(entry.reason(), c.expected) << c.reason.value_or("<none>");
    }
}

TEST(AuditLogEntry, TextsAreNormalisedWithTheirFallbacks)
{
    // Three fallbacks at once: a time that is not finite, a tool name of nothing but white space
    // and a detail of one control character. A tool must have a name, so it gets "unavailable",
    // while a detail may be empty.
    Entry entry(std::numeric_limits<double>::infinity(), " \t ", ToolTier::read, Phase::allowed, "\x01");
    EXPECT_EQ(entry.tool(), "unavailable");
    EXPECT_EQ(entry.detail(), "");
    // Times count from the audit reference date, so the start of 1970 is the negative offset. NaN,
    // which fails every comparison, must end there too.
    EXPECT_EQ(entry.at(), -quaro::auditReferenceDateOffset); // 1970-01-01T00:00:00Z
    EXPECT_EQ(Entry(std::nan(""), "t", ToolTier::read, Phase::allowed, "").at(),
              -quaro::auditReferenceDateOffset);
    // White space is trimmed at the ends and each run inside becomes one space. Here the time is
    // finite.
    EXPECT_EQ(Entry(12.5, "  set   label ", ToolTier::write, Phase::failed, "a\nb").tool(), "set label");
}

TEST(AuditLogEntry, DecodingAppliesTheSameRulesAndRejectsBadRecords)
{
    // The order of the keys does not matter, the unknown key is ignored and a null reason counts
    // as none. The line break and the space after it in the detail become a single space.
    auto decoded = Entry::fromJSON(nlohmann::json::parse(
        R"({"phase":"denied","tier":"destructive","extra":1,"detail":"a\n b","tool":"  x ","at":3,"reason":null})"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, Entry(3, "x", ToolTier::destructive, Phase::denied, "a b"));

    // Each text breaks one rule: an unknown phase, an unknown tier, a missing detail, a time given
    // as text, a tool given as a number, a reason given as a number and a record that is not an
    // object. None is repaired with a fallback.
    const char* rejected[] = {
        R"({"at":1,"tool":"t","tier":"read","phase":"finished","detail":""})",
        R"({"at":1,"tool":"t","tier":"admin","phase":"allowed","detail":""})",
        R"({"at":1,"tool":"t","tier":"read","phase":"allowed"})",
        R"({"at":"1","tool":"t","tier":"read","phase":"allowed","detail":""})",
        R"({"at":1,"tool":2,"tier":"read","phase":"allowed","detail":""})",
        R"({"at":1,"tool":"t","tier":"read","phase":"allowed","detail":"","reason":5})",
        R"([1,2])",
    };
    for (const char* text : rejected)
        EXPECT_FALSE(Entry::fromJSON(nlohmann::json::parse(text))) << text;
}

TEST(AuditLogEntry, SystemEventsHaveTheirFixedRecords)
{
    struct Case {
        AuditLog::SystemEvent event;
        const char* reason;
        const char* tool;
        Phase phase;
        const char* detail;
    };
    using E = AuditLog::SystemEvent;
    // The three authentication failures share tool, phase and detail, so the reason alone tells
    // them apart.
    const Case cases[] = {
        {E::consentEnabled, "consent:enabled", "service", Phase::allowed, "MCP service enabled."},
        {E::consentDisabled, "consent:disabled", "service", Phase::denied, "MCP service disabled."},
        {E::connectionOpened, "connection:opened", "connection", Phase::allowed, "Agent connection opened."},
        {E::connectionClosed, "connection:closed", "connection", Phase::completed,
         "Agent connection closed."},
        {E::authenticationTokenMismatch, "authentication:token-mismatch", "connection", Phase::denied,
         "Agent authentication failed."},
        {E::authenticationTimeout, "authentication:timeout", "connection", Phase::denied,
         "Agent authentication failed."},
        {E::authenticationMalformed, "authentication:malformed", "connection", Phase::denied,
         "Agent authentication failed."},
    };
    for (const Case& c : cases) {
        // The reason code is also the event's text form, and toString and parseAuditSystemEvent
        // must undo each other. The given time is kept, and the tier is read for every event here.
        EXPECT_EQ(quaro::toString(c.event), c.reason);
        EXPECT_EQ(quaro::parseAuditSystemEvent(c.reason), c.event);
        EXPECT_EQ(quaro::auditEntry(c.event, 7),
                  Entry(7, c.tool, ToolTier::read, c.phase, c.detail, c.reason));
    }
}

TEST(AuditLogRetentionPolicy, ClampsAndSaturates)
{
    // Values outside the limits are moved to the nearest one: 0 entries become 1, 100 bytes become
    // 16384 and 99 rotated files become 16.
    AuditLog::RetentionPolicy small(0, 100, 99);
    EXPECT_EQ(small.maximumEntriesPerFile, 1);
    EXPECT_EQ(small.maximumFileBytes, 16'384);
    EXPECT_EQ(small.rotatedFileCount, 16);
    EXPECT_EQ(AuditLog::RetentionPolicy(5, 20'000, -1).rotatedFileCount, 0);
    // The current file counts along with the rotated ones: 500 entries in each of 1 + 1 files make
    // 1000.
    EXPECT_EQ(AuditLog::RetentionPolicy(500, 1'048'576, 1).maximumRetainedEntries(), 1000);
    // Twice the largest 64-bit number does not fit, so the total stops at that largest number and
    // the flag tells it from a real total.
    AuditLog::RetentionPolicy huge(std::numeric_limits<std::int64_t>::max(), 16'384, 1);
    EXPECT_EQ(huge.maximumRetainedEntries(), std::numeric_limits<std::int64_t>::max());
    EXPECT_TRUE(huge.retainedEntriesOverflow());
}

TEST(AuditLogPersistenceError, DescriptionsAreFixed)
{
    using P = AuditLog::PersistenceError;
    // describe gets nothing but the error code, so its texts cannot carry a path or a system
    // message.
    EXPECT_EQ(quaro::describe(P::unsafeStorage), "The audit storage location is unsafe.");
    EXPECT_EQ(quaro::describe(P::storageInUse), "The audit storage location already has an active owner.");
    EXPECT_EQ(quaro::describe(P::ioFailure), "The audit entry could not be persisted.");
    EXPECT_EQ(quaro::describe(P::entryTooLarge), "The normalized audit entry exceeds the retention limit.");
    EXPECT_EQ(quaro::describe(P::exportFailed), "The audit export could not be written.");
}
