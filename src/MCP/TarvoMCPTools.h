#pragma once
// The ten tools the application offers an AI assistant, in one table: for each, what a client
// sees (name, tier, description, input schema), how its arguments are parsed and how it is
// carried out; the dispatcher that runs a call by name, the read tools and the execution of the
// write tools. Everything that touches the state runs on the GUI thread.

#include "MCP/TarvoMCPJSON.h"
#include "QuaroMCP/MCPToolDescriptor.h"
#include "QuaroMCP/MCPValue.h"

#include <QFuture>

#include <optional>
#include <string>
#include <vector>

namespace tarvo {

class AppState;
struct Asset;
struct OrderInputs;

namespace TarvoMCPWrite {
struct Intent;
struct PreparedIntent;
} // namespace TarvoMCPWrite

namespace TarvoMCPTools {

using Content = std::vector<quaro::MCPToolContent>;

// One tool, as the catalogue, the preparation and the execution all read it: what a client sees
// of it, how a call's arguments become what the call asks for, and how that is carried out.
struct Tool {
    quaro::MCPToolDescriptor descriptor;
    // Throws AdapterError::badArgument for arguments the tool cannot use.
    TarvoMCPWrite::Intent (*parse)(const quaro::MCPObject& arguments);
    // On the GUI thread, given an intent of this tool's parse. The future finishes there with the
    // content, or holds the AdapterError (or another failure) the tool ended with; it never
    // stays unfinished.
    QFuture<Content> (*run)(const Tool& tool, const TarvoMCPWrite::Intent& intent, AppState& appState);

    const std::string& name() const { return descriptor.tool().name; }
};

// The ten tools in the order clients see them; built once, on first use from any thread.
const std::vector<Tool>& tools();
// The tool of that exact name; none when there is no such tool.
const Tool* find(const std::string& name);
// Their descriptors, in the same order.
const std::vector<quaro::MCPToolDescriptor>& catalog();

// Schema builders. An object schema carries "required" only for a non-empty list.
quaro::MCPValue objectSchema(const quaro::MCPObject& properties, const std::vector<std::string>& required);
quaro::MCPValue prop(const std::string& type, const std::optional<std::string>& description,
                     const std::vector<quaro::MCPValue>& values = {},
                     std::optional<std::int64_t> minimum = {}, std::optional<std::int64_t> maximum = {});
quaro::MCPValue stringArrayProp(const std::string& description);
quaro::MCPValue nullableStringEnumProp(const std::vector<quaro::MCPValue>& values,
                                       const std::string& description);

// Parses and runs a call by its tool's name, on the GUI thread (a call nobody prepared). A name
// that is no tool fails with AdapterError::unknownTool.
QFuture<Content> call(const std::string& name, const quaro::MCPObject& arguments, AppState& appState);
// Carries out what preparation made of a call; same contract as call.
QFuture<Content> perform(const TarvoMCPWrite::PreparedIntent& prepared, AppState& appState);

// How the write tools are carried out (Tool::run); each takes the intent of its tool's parse.
QFuture<Content> runEdit(const Tool& tool, const TarvoMCPWrite::Intent& intent, AppState& appState);
QFuture<Content> runUndo(const Tool& tool, const TarvoMCPWrite::Intent& intent, AppState& appState);
QFuture<Content> runRedo(const Tool& tool, const TarvoMCPWrite::Intent& intent, AppState& appState);
QFuture<Content> runOpenFolder(const Tool& tool, const TarvoMCPWrite::Intent& intent, AppState& appState);
QFuture<Content> runExportXMP(const Tool& tool, const TarvoMCPWrite::Intent& intent, AppState& appState);

// The read tools; they change nothing and answer from one snapshot of the state.
Content listShoot(const quaro::MCPObject& arguments, AppState& appState);
Content getSelection(AppState& appState);
TarvoMCPJSON::Record cullStats(AppState& appState);
// Throws the bad-argument error "no shoot folder is open" without an open folder.
void requireOpenFolder(const AppState& appState);

TarvoMCPJSON::Record assetSummary(const Asset& asset);
TarvoMCPJSON::Record appliedInputs(const OrderInputs& inputs);
// "unavailable" without a catalogue, "write-failed" after a lost decision write, else "ok".
std::string persistenceWord(const AppState& appState);
// One text item holding the record's JSON text.
Content jsonContent(const TarvoMCPJSON::Record& record);

} // namespace TarvoMCPTools
} // namespace tarvo
