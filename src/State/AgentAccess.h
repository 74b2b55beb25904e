#pragma once
// What the settings show of AI-agent access and the operations their controls call: the user's
// consent, the newest audited activity, the health of the audit history, the set-up texts for an
// MCP client and the export of the history. The application's agent service implements it; the
// settings see only this, so the widgets need nothing of the service's own layer.
//
// Lives on the GUI thread; every operation and read belongs there.

#include "QuaroMCP/AuditLogEntry.h"
#include "QuaroMCP/ConsentState.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <optional>
#include <vector>

namespace tarvo {

class AgentAccess : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~AgentAccess() override;

    // The user's consent; the settings read it and set allowWrites through it.
    virtual quaro::ConsentState& consent() = 0;
    virtual const quaro::ConsentState& consent() const = 0;
    // The newest audit entries, newest first.
    virtual const std::vector<quaro::AuditLogEntry>& recentAgentActivity() const = 0;
    // Whether the persistent audit log could be opened.
    virtual bool auditHistoryAvailable() const = 0;
    // False once the audit log turned out unwritable.
    virtual bool auditWriteHealthy() const = 0;

    // Returns at once and schedules the change; turning off withdraws consent immediately.
    virtual void setEnabled(bool enabled) = 0;
    // Writes the whole audit history to the user's file; true when it was written.
    virtual QFuture<bool> exportAudit(const QString& path) = 0;

    // The texts that register the bridge with an MCP client; none when the bridge is missing.
    virtual std::optional<QString> claudeCodeCommand() const = 0;
    virtual std::optional<QString> configSnippet() const = 0;

Q_SIGNALS:
    // Any published value changed: consent, activity, audit health, running. Views that observe
    // only the service redraw on this.
    void changed();
    // The consent state changed (enabled, allowWrites, allowDestructive or the connection).
    void consentChanged();
    void recentAgentActivityChanged();
    void auditWriteHealthyChanged();
    void runningChanged();
};

} // namespace tarvo
