#pragma once
// The texts of one row of the agent-activity list in the settings: an audit entry as a title, a
// phase word, a detail line, a time stamp, and a label and value for assistive technology. Tool
// calls are titled by the tool's name; the service and connection events the audit log also
// holds have titles of their own. Pure functions of the entry, the language and the time zone.

#include "QuaroMCP/AuditLogEntry.h"

#include <QString>
#include <QTimeZone>

#include <optional>

namespace tarvo::MCPActivityCopy {

struct Presentation {
    QString title;     // the event's own title, or the entry's tool name
    QString phase;     // "Requested", "Allowed" … "Complete", "Failed"
    QString detail;    // the entry's detail; empty for a service or connection event
    QString timestamp; // the entry's time, abbreviated date and short time
    QString accessibilityLabel;
    QString accessibilityValue; // phase, detail (when there is one) and time in one sentence

    bool operator==(const Presentation&) const = default;
};

// In the current language and time zone, as the settings rows show it.
Presentation presentation(const quaro::AuditLogEntry& entry);
// In the named language (`localeID` as the strings tables name it; none for the current one) and
// time zone. A language without a strings table keeps the current language's texts, while its
// dates are still written the named language's way.
Presentation presentation(const quaro::AuditLogEntry& entry, const std::optional<QString>& localeID,
                          const QTimeZone& timeZone);

} // namespace tarvo::MCPActivityCopy
