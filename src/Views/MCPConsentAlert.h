#pragma once
// The question an AI agent's destructive call puts to the user: "Allow the AI agent to run …?"
// with the call's own detail below, Allow (the default) or Deny. The MCP service cannot show it
// itself; the application hands the service a consent prompt that asks through this alert.

#include <QString>

#include <functional>
#include <memory>

class QMessageBox;
class QWidget;

namespace tarvo {

namespace MCPConsentAlert {

// The alert, not yet shown; its first button is Allow.
std::unique_ptr<QMessageBox> make(const QString& tool, const QString& detail, QWidget* parent);
// Shows the alert modally over `parent` and returns it at once; it deletes itself when it ends,
// and `answered` hears true only when the user chose Allow (rejecting it answers false). While it
// is up the user can still turn the agent off: the settings key opens the settings sheet over it,
// and the quit key quits.
QMessageBox* open(const QString& tool, const QString& detail, QWidget* parent,
                  std::function<void(bool allowed)> answered);

} // namespace MCPConsentAlert
} // namespace tarvo
