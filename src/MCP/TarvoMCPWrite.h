#pragma once
// A call's side before anything runs: its arguments become an intent (with the error texts an
// assistant reads for bad arguments), the preflight refuses write calls that cannot reach a photo
// of the open shoot, and the one-line summary names the action for the user's confirmation and
// the audit log. Which tool parses how is the tool table's (TarvoMCPTools); the prepared call
// carries the intent to execution, which carries it out without reading the arguments again.

#include "QuaroMCP/MCPAppAdapter.h"
#include "QuaroMCP/MCPValue.h"
#include "State/CullingEditService.h"

#include <QStringList>

#include <optional>
#include <string>
#include <variant>

namespace tarvo {

class AppState;

namespace TarvoMCPTools {
struct Tool;
}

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
// A read tool's call: its arguments as given, read leniently as the tool runs.
struct ReadIntent {
    quaro::MCPObject arguments;
    bool operator==(const ReadIntent&) const = default;
};

struct Intent {
    std::variant<EditIntent, OpenFolderIntent, UndoIntent, RedoIntent, ExportXMPIntent, ReadIntent> value;
    bool operator==(const Intent&) const = default;
};

// The intent preparation made, and the tool that is to carry it out.
struct PreparedIntent final : quaro::MCPPreparedPlan {
    PreparedIntent(const TarvoMCPTools::Tool& tool, Intent intent) : tool(tool), intent(std::move(intent)) {}
    const TarvoMCPTools::Tool& tool;
    const Intent intent;
};

// On the GUI thread. The call is parsed by its tool; a read tool passes with the summary "args:"
// and its argument count, a write call is checked against the open shoot. The prepared call
// holds the intent (a PreparedIntent). Throws MCPPreflightRejection for a call that cannot reach
// its target, AdapterError for arguments that cannot be used or a name that is no tool.
quaro::MCPPreparedToolCall prepare(const std::string& name, const quaro::MCPObject& arguments,
                                   AppState& appState);
// Throws AdapterError: badArgument with the detail, unknownTool for a name that is no tool.
Intent parse(const std::string& name, const quaro::MCPObject& arguments);
// The user-facing line; the file name stands for a single photo when given. Never shows ids.
std::string summary(const Intent& intent, const std::optional<QString>& filename);

// The tools' parsers, as the tool table names them; each throws AdapterError::badArgument for
// the first argument it cannot use, in the order they are read.
Intent ratingEdit(const quaro::MCPObject& arguments);
Intent pickEdit(const quaro::MCPObject& arguments);
Intent labelEdit(const quaro::MCPObject& arguments);
Intent folderToOpen(const quaro::MCPObject& arguments);
// The tools whose intent is only their kind, and the read tools.
template <class Kind> Intent just(const quaro::MCPObject&)
{
    return {Kind{}};
}
Intent reading(const quaro::MCPObject& arguments);

std::string value(const CullingEditService::Edit& edit);
std::string pickString(Pick pick);

} // namespace TarvoMCPWrite
} // namespace tarvo
