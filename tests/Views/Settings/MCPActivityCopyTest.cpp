// The texts of the agent-activity rows: titles of the service and connection events against tool
// calls, the phase words, the accessibility sentence, and the time zone and language they follow.

#include "Views/MCPActivityCopy.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <optional>
#include <string>

namespace tarvo {
namespace {

using Entry = quaro::AuditLogEntry;
using Phase = Entry::Phase;

// 2026-12-17 14:42 UTC, as the audit log counts it.
const double at = QDateTime(QDate(2026, 12, 17), QTime(14, 42), QTimeZone::utc()).toSecsSinceEpoch() -
                  quaro::auditReferenceDateOffset;

Entry entry(const char* tool, Phase phase, const char* detail, std::optional<std::string> reason)
{
    return Entry(at, tool, quaro::ToolTier::write, phase, detail, std::move(reason));
}

MCPActivityCopy::Presentation inUTC(const Entry& value)
{
    return MCPActivityCopy::presentation(value, QStringLiteral("en_US"), QTimeZone::utc());
}

class MCPActivityCopyTest : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

TEST_F(MCPActivityCopyTest, ServiceAndConnectionEventsHaveTitlesOfTheirOwnAndNoDetail)
{
    struct Case {
        const char* reason;
        const char* title;
    };
    for (const Case& c :
         {Case{"consent:enabled", "MCP service enabled"}, Case{"consent:disabled", "MCP service disabled"},
          Case{"connection:opened", "Agent connection opened"},
          Case{"connection:closed", "Agent connection closed"},
          Case{"authentication:token-mismatch", "Agent authentication failed"},
          Case{"authentication:timeout", "Agent authentication failed"},
          Case{"authentication:malformed", "Agent authentication failed"}}) {
        SCOPED_TRACE(c.reason);
        const auto shown = inUTC(entry("service", Phase::allowed, "MCP service enabled.", c.reason));
        EXPECT_EQ(shown.title, QString::fromUtf8(c.title));
        EXPECT_EQ(shown.detail, QString());
        EXPECT_EQ(shown.accessibilityLabel, QStringLiteral("Agent activity: ") + QString::fromUtf8(c.title));
        // Phase, full stop, time: no second blank for the missing detail.
        EXPECT_EQ(shown.accessibilityValue, QStringLiteral("Allowed. Time: ") + shown.timestamp);
    }
}

TEST_F(MCPActivityCopyTest, ToolCallsKeepTheirNameAndDetailWhateverTheirReason)
{
    // No reason, a tool's failure reason, and an event's code in other letter case.
    for (const std::optional<std::string>& reason :
         {std::optional<std::string>{}, std::optional<std::string>{"business:not-found"},
          std::optional<std::string>{"consent:write"}}) {
        const auto shown = inUTC(entry("rate", Phase::completed, "5 photos, rating 4", reason));
        EXPECT_EQ(shown.title, QStringLiteral("rate"));
        EXPECT_EQ(shown.detail, QStringLiteral("5 photos, rating 4"));
        EXPECT_EQ(shown.phase, QStringLiteral("Complete"));
        EXPECT_EQ(shown.accessibilityValue,
                  QStringLiteral("Complete. 5 photos, rating 4 Time: ") + shown.timestamp);
    }
    // The entry's own rule turns a code with capitals into "unspecified", which is no event either;
    // an event code's exact text is what makes an event.
    const auto capitals = inUTC(entry("set_pick", Phase::denied, "d", std::string("Consent:Enabled")));
    EXPECT_EQ(capitals.title, QStringLiteral("set_pick"));
    EXPECT_EQ(capitals.detail, QStringLiteral("d"));

    const auto empty = inUTC(entry("undo", Phase::failed, "", std::nullopt));
    EXPECT_EQ(empty.accessibilityValue, QStringLiteral("Failed. Time: ") + empty.timestamp);
}

TEST_F(MCPActivityCopyTest, PhaseWords)
{
    const std::pair<Phase, const char*> words[] = {
        {Phase::requested, "Requested"}, {Phase::allowed, "Allowed"}, {Phase::denied, "Denied"},
        {Phase::started, "Started"},     {Phase::skipped, "Skipped"}, {Phase::completed, "Complete"},
        {Phase::failed, "Failed"}};
    for (const auto& [phase, word] : words)
        EXPECT_EQ(inUTC(entry("rate", phase, "", std::nullopt)).phase, QString::fromUtf8(word));
}

TEST_F(MCPActivityCopyTest, TheTimeZoneChangesOnlyTheTimeTexts)
{
    const Entry value = entry("rate", Phase::completed, "D", std::nullopt);
    const auto utc = inUTC(value);
    const auto tokyo = MCPActivityCopy::presentation(value, QStringLiteral("en_US"), QTimeZone(9 * 3600));
    EXPECT_EQ(utc.timestamp, QStringLiteral("Dec 17, 2026, 2:42 PM")) << utc.timestamp.toStdString();
    EXPECT_EQ(tokyo.timestamp, QStringLiteral("Dec 17, 2026, 11:42 PM")) << tokyo.timestamp.toStdString();
    auto same = tokyo;
    same.timestamp = utc.timestamp;
    same.accessibilityValue = utc.accessibilityValue;
    EXPECT_EQ(same, utc);
    EXPECT_NE(tokyo.accessibilityValue, utc.accessibilityValue);
}

TEST_F(MCPActivityCopyTest, ALanguageWithoutTablesKeepsTheTextsButWritesItsOwnDates)
{
    const Entry value = entry("rate", Phase::requested, "D", std::string("consent:enabled"));
    const auto german = MCPActivityCopy::presentation(value, QStringLiteral("de_DE"), QTimeZone::utc());
    EXPECT_EQ(german.title, QStringLiteral("MCP service enabled"));
    EXPECT_EQ(german.phase, QStringLiteral("Requested"));
    EXPECT_EQ(german.timestamp, QStringLiteral("17. Dez. 2026, 14:42"));
    EXPECT_EQ(german.accessibilityValue, QStringLiteral("Requested. Time: 17. Dez. 2026, 14:42"));
    // The current language and time zone are what the rows use.
    EXPECT_EQ(MCPActivityCopy::presentation(value).title, german.title);
}

} // namespace
} // namespace tarvo
