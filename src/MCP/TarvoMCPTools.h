#pragma once
// The ten tools the application offers an AI assistant: the catalogue a client sees (names,
// tiers, descriptions, input schemas), the dispatcher that runs a call by name, the read tools
// and the execution of the write tools. Everything that touches the state runs on the GUI thread.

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
}

namespace TarvoMCPTools {

using Content = std::vector<quaro::MCPToolContent>;

// The ten descriptors in the order clients see them; built once, on first use from any thread.
const std::vector<quaro::MCPToolDescriptor>& catalog();

// Schema builders. An object schema carries "required" only for a non-empty list.
quaro::MCPValue objectSchema(const quaro::MCPObject& properties, const std::vector<std::string>& required);
quaro::MCPValue prop(const std::string& type, const std::optional<std::string>& description,
                     const std::vector<quaro::MCPValue>& values = {},
                     std::optional<std::int64_t> minimum = {}, std::optional<std::int64_t> maximum = {});
quaro::MCPValue stringArrayProp(const std::string& description);
quaro::MCPValue nullableStringEnumProp(const std::vector<quaro::MCPValue>& values,
                                       const std::string& description);

// Runs a tool on the GUI thread. The future finishes there with the content, or holds the
// AdapterError (or another failure) the tool ended with; it never stays unfinished.
QFuture<Content> call(const std::string& name, const quaro::MCPObject& arguments, AppState& appState);
// Carries out a parsed write call; same contract as call.
QFuture<Content> perform(const TarvoMCPWrite::Intent& intent, AppState& appState);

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
