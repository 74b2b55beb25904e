#pragma once
// The question an AI agent's destructive call puts to the user: "Allow the AI agent to run …?"
// with the call's own detail below, Allow (the default) or Deny. The MCP service cannot show it
// itself; the application hands the service a consent prompt that asks through this alert.

#include <QString>

#include <memory>
#include <stop_token>

class QMessageBox;
class QWidget;

namespace tarvo {

namespace MCPConsentAlert {

// The alert, not yet shown; its first button is Allow.
std::unique_ptr<QMessageBox> make(const QString& tool, const QString& detail, QWidget* parent);
// Shows the alert modally; true only when the user chose Allow. Stop requested on `withdrawn`
// closes the alert unanswered (false), from any thread.
bool ask(const QString& tool, const QString& detail, QWidget* parent, std::stop_token withdrawn = {});

} // namespace MCPConsentAlert
} // namespace tarvo
