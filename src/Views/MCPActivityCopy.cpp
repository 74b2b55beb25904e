/*
 * Turns an audit entry into display texts. The entry's reason decides its kind first: a recognised
 * system event gets a fixed, translated title and no detail, while anything else counts as a tool
 * call and shows its tool name and detail untranslated. Phase and time are added in both cases,
 * and the accessibility texts are then assembled from the finished title, phase, detail and
 * timestamp, so those fields must be filled beforehand.
 */
#include "Views/MCPActivityCopy.h"

#include "Localization/DateStyle.h"
#include "Localization/L10n.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>

namespace tarvo::MCPActivityCopy {

namespace {

using Phase = quaro::AuditLogEntry::Phase;

// The title of an event that is no tool call, by the entry's reason; none for a tool call. The
// reason is compared exactly: a code in other letter case is a tool's own reason.
std::optional<QString> systemTitleKey(const std::optional<std::string>& reason)
{
    if (!reason)
        return std::nullopt;
    // A reason that doesn't parse as a system event is not an error; the entry is simply presented
    // as a tool call.
    const std::optional<quaro::AuditLogSystemEvent> event = quaro::parseAuditSystemEvent(*reason);
    if (!event)
        return std::nullopt;
    switch (*event) {
    case quaro::AuditLogSystemEvent::consentEnabled:
        return QStringLiteral("MCP service enabled");
    case quaro::AuditLogSystemEvent::consentDisabled:
        return QStringLiteral("MCP service disabled");
    case quaro::AuditLogSystemEvent::connectionOpened:
        return QStringLiteral("Agent connection opened");
    case quaro::AuditLogSystemEvent::connectionClosed:
        return QStringLiteral("Agent connection closed");
    // The three causes share one title, and since system events carry no detail, the row doesn't
    // tell them apart.
    case quaro::AuditLogSystemEvent::authenticationTokenMismatch:
    case quaro::AuditLogSystemEvent::authenticationTimeout:
    case quaro::AuditLogSystemEvent::authenticationMalformed:
        return QStringLiteral("Agent authentication failed");
    }
    return std::nullopt;
}

QString phaseKey(Phase phase)
{
    switch (phase) {
    case Phase::requested:
        return QStringLiteral("Requested");
    case Phase::allowed:
        return QStringLiteral("Allowed");
    case Phase::denied:
        return QStringLiteral("Denied");
    case Phase::started:
        return QStringLiteral("Started");
    case Phase::skipped:
        return QStringLiteral("Skipped");
    case Phase::completed:
        return QStringLiteral("Complete");
    case Phase::failed:
        return QStringLiteral("Failed");
    }
    // Reached only by a value outside the named phases, which then reads as a failure.
    return QStringLiteral("Failed");
}

QString text(const QString& key, const std::optional<QString>& localeID, const char* comment)
{
    // Without a locale ID, the overload for the current language is used.
    return localeID ? L10n::tr(key, *localeID, comment) : L10n::tr(key, comment);
}

QString formatted(const QString& key, const QList<L10nArg>& args, const std::optional<QString>& localeID)
{
    constexpr const char* comment = "Agent activity accessibility";
    return localeID ? L10n::trf(key, args, *localeID, comment) : L10n::trf(key, args, comment);
}

QString formattedTimestamp(double at, const std::optional<QString>& localeID, const QTimeZone& timeZone)
{
    // The offset moves the entry's seconds onto the Unix epoch, and the factor makes them
    // milliseconds. A sum of 1700000000.1234 s becomes 1700000000123.4 and is rounded to
    // 1700000000123.
    const double unixMs = (at + quaro::auditReferenceDateOffset) * 1000;
    const QDateTime moment = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(unixMs)), timeZone);
    return DateStyle::abbreviatedDateTime(moment, localeID ? QLocale(*localeID) : QLocale());
}

} // namespace

Presentation presentation(const quaro::AuditLogEntry& entry)
{
    return presentation(entry, std::nullopt, QTimeZone::systemTimeZone());
}

Presentation presentation(const quaro::AuditLogEntry& entry, const std::optional<QString>& localeID,
                          const QTimeZone& timeZone)
{
    Presentation result;
    const std::optional<QString> titleKey = systemTitleKey(entry.reason());
    result.title =
        titleKey ? text(*titleKey, localeID, "Agent activity title") : QString::fromStdString(entry.tool());
    result.phase = text(phaseKey(entry.phase()), localeID, "Agent activity phase");
    // Leaving the detail empty for system events also selects the shorter accessibility sentence
    // below.
    if (!titleKey)
        result.detail = QString::fromStdString(entry.detail());
    result.timestamp = formattedTimestamp(entry.at(), localeID, timeZone);
    const QString time = formatted(QStringLiteral("Time: %@"), {result.timestamp}, localeID);
    result.accessibilityLabel = formatted(QStringLiteral("Agent activity: %@"), {result.title}, localeID);
    // Two patterns avoid a gap where the detail is missing. Using the keys as they stand, phase
    // "Complete" gives "Complete. Time: …", and with the detail "3 files" it gives "Complete. 3
    // files Time: …".
    result.accessibilityValue =
        result.detail.isEmpty()
            ? formatted(QStringLiteral("%@. %@"), {result.phase, time}, localeID)
            : formatted(QStringLiteral("%@. %@ %@"), {result.phase, result.detail, time}, localeID);
    return result;
}

} // namespace tarvo::MCPActivityCopy
