#pragma once
// The write tools' side before anything runs: a call's arguments become an intent (with the error
// texts an assistant reads for bad arguments), the preflight refuses calls that cannot reach a
// photo of the open shoot, and the one-line summary names the action for the user's
// confirmation and the audit log.

#include "QuaroMCP/MCPAppAdapter.h"
#include "QuaroMCP/MCPValue.h"
#include "State/CullingEditService.h"

#include <QStringList>

#include <optional>
#include <string>
#include <variant>

namespace tarvo {

class AppState;

namespace TarvoMCPWrite {

struct EditIntent {
    QStringList ids; // distinct, in the order first given
    CullingEditService::Edit edit;
    bool operator==(const EditIntent&) const = default;
};
struct OpenFolderIntent {
    std::string path; // as given, never empty
    bool operator==(const OpenFolderIntent&) const = default;
};
struct UndoIntent {
    bool operator==(const UndoIntent&) const = default;
};
struct RedoIntent {
    bool operator==(const RedoIntent&) const = default;
};
struct ExportXMPIntent {
    bool operator==(const ExportXMPIntent&) const = default;
};

struct Intent {
    std::variant<EditIntent, OpenFolderIntent, UndoIntent, RedoIntent, ExportXMPIntent> value;
    bool operator==(const Intent&) const = default;
};

// On the GUI thread. A read tool passes with the summary "args:" and its argument count; a write
// call is parsed and checked against the open shoot. Throws MCPPreflightRejection for a call that
// cannot reach its target, AdapterError for arguments that cannot be used.
quaro::MCPPreparedToolCall prepare(const std::string& name, const quaro::MCPObject& arguments,
                                   AppState& appState);
// Throws AdapterError: badArgument with the detail, unknownTool for a name that is no write tool.
Intent parse(const std::string& name, const quaro::MCPObject& arguments);
// The user-facing line; the file name stands for a single photo when given. Never shows ids.
std::string summary(const Intent& intent, const std::optional<QString>& filename);

std::string action(const CullingEditService::Edit& edit);
std::string value(const CullingEditService::Edit& edit);
std::string pickString(Pick pick);

} // namespace TarvoMCPWrite
} // namespace tarvo
