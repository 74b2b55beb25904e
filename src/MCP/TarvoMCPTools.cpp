/*
 * Holds the fixed table of tools an agent can call and runs them against the application's state.
 * A table entry joins what the client is shown (name, description, argument schema, tier) to a
 * parse function, which turns raw arguments into an intent, and a run function, which carries that
 * intent out. A call by name goes through lookup, parse and run in that order, while a prepared
 * intent enters at the run step. Both routes report an exception through the returned future
 * instead of throwing it at the caller.
 */
#include "MCP/TarvoMCPTools.h"

#include "MCP/AdapterError.h"
#include "MCP/TarvoMCPWrite.h"

#include <exception>

namespace tarvo::TarvoMCPTools {
namespace {

using quaro::MCPObject;
using quaro::MCPToolDescriptor;
using quaro::MCPValue;
using quaro::ToolTier;

// Gives an object schema with empty properties and, since nothing is required, no "required" key
// at all.
MCPValue noArguments()
{
    return objectSchema({}, {});
}

MCPValue photoIDs()
{
    return stringArrayProp("Photo ids from list_shoot/get_selection.");
}

// Wraps a result that is already computed, so the read tools fit the same signature as those that
// finish later. Their work is done by the time the future is returned.
QFuture<Content> ready(Content content)
{
    return QtFuture::makeReadyFuture(std::move(content));
}

// Only for tools whose parse function is `reading`: std::get throws when the intent holds another
// alternative.
const MCPObject& readArguments(const TarvoMCPWrite::Intent& intent)
{
    return std::get<TarvoMCPWrite::ReadIntent>(intent.value).arguments;
}

// Every tool's name is written here and nowhere else.
std::vector<Tool> makeTools()
{
    using Parse = TarvoMCPWrite::Intent (*)(const MCPObject&);
    using Run = QFuture<Content> (*)(const Tool&, const TarvoMCPWrite::Intent&, AppState&);
    std::vector<Tool> tools;
    // The order of these calls is the order of the table, and so of the catalog. An entry that
    // does not pass `idempotent` leaves that hint unset.
    const auto add = [&tools](const char* name, const char* description, MCPValue schema, ToolTier tier,
                              Parse parse, Run run, std::optional<bool> idempotent = std::nullopt) {
        tools.push_back(
            {MCPToolDescriptor(name, description, std::move(schema), tier, std::nullopt, idempotent), parse,
             run});
    };
    const Parse reading = TarvoMCPWrite::reading;
    // Both arguments are optional. With a catalog of 120 and the default limit, the first page is
    // offset 0, count 100; 100 < 120 asks for another at offset 100, and its 20 items reach 120,
    // which ends the paging.
    add("list_shoot",
        "List photos in the open shoot with their culling state. Paged. The list is the displayed catalog: "
        "`total` is the whole shoot, `catalog` is what the app's filter, keepers-only and search leave, and "
        "`applied` is the input set that produced it \u2014 the app's own filter and sort values, plus the "
        "search with its filename needle redacted. `total` minus `catalog` is what the inputs hide. Use the "
        "returned ids with rate/set_pick/set_label.",
        objectSchema(
            {{"offset", prop("integer", "Start index into the displayed catalog (default 0). `catalog` "
                                        "in the response \u2014 not `total` \u2014 is the paging bound: "
                                        "page while offset + count < catalog.")},
             {"limit", prop("integer", "Max items to return (default 100, max 500).")}},
            {}),
        ToolTier::read, reading, [](const Tool&, const TarvoMCPWrite::Intent& intent, AppState& appState) {
            return ready(listShoot(readArguments(intent), appState));
        });
    add("get_selection",
        "Get the app's current selection: the cursor photo with its culling state, plus `selectedIds` \u2014 "
        "every tile in the multi-selection, in display order.",
        noArguments(), ToolTier::read, reading,
        [](const Tool&, const TarvoMCPWrite::Intent&, AppState& appState) {
            return ready(getSelection(appState));
        });
    // The empty braces leave out an enum; the range -1 to 5 goes into the schema as minimum and
    // maximum.
    add("rate", "Set the star rating on one or more photos. -1 = reject, 0 = unrated, 1\u20265 = stars.",
        objectSchema({{"id", photoIDs()}, {"rating", prop("integer", "-1 (reject) through 5.", {}, -1, 5)}},
                     {"id", "rating"}),
        ToolTier::write, TarvoMCPWrite::ratingEdit, runEdit);
    add("set_pick", "Set the pick flag on one or more photos: pick, none, or reject.",
        objectSchema({{"id", photoIDs()},
                      {"pick", prop("string", "One of: pick, none, reject.", {"pick", "none", "reject"})}},
                     {"id", "pick"}),
        ToolTier::write, TarvoMCPWrite::pickEdit, runEdit);
    // The null in the enum is needed beside the nullable type, because a value must satisfy both
    // keywords. The label is also required, so clearing takes an explicit null and a left-out
    // label does not count as one.
    add("set_label",
        "Set or clear the colour label on one or more photos (Red/Yellow/Green/Blue/Purple, or null to "
        "clear).",
        objectSchema(
            {{"id", photoIDs()},
             {"label", nullableStringEnumProp({"Red", "Yellow", "Green", "Blue", "Purple", nullptr},
                                              "Red/Yellow/Green/Blue/Purple, or explicit null to clear.")}},
            {"id", "label"}),
        ToolTier::write, TarvoMCPWrite::labelEdit, runEdit);
    add("undo", "Undo the most recent culling edit (rating/label/pick).", noArguments(), ToolTier::write,
        TarvoMCPWrite::just<TarvoMCPWrite::UndoIntent>, runUndo);
    add("redo", "Re-apply the most recently undone culling edit (rating/label/pick).", noArguments(),
        ToolTier::write, TarvoMCPWrite::just<TarvoMCPWrite::RedoIntent>, runRedo);
    add("open_folder",
        "Open a shoot folder. Starts the scan, background index, and folder watcher, and replaces the "
        "current "
        "session. Not undoable \u2014 there is no undo for opening a folder.",
        objectSchema({{"path", prop("string", "Absolute path of the shoot folder to open.")}}, {"path"}),
        ToolTier::write, TarvoMCPWrite::folderToOpen, runOpenFolder);
    // An exception from the statistics is thrown before any future exists; the guard around the
    // run turns it into a failed one.
    add("get_cull_stats",
        "Counts for the open shoot from the same progress the toolbar uses: decided/undecided, selects, "
        "rejects, colour labels, and whether a scan is still running. A missing folder is an error; an empty "
        "open folder is all zeros.",
        noArguments(), ToolTier::read, reading,
        [](const Tool&, const TarvoMCPWrite::Intent&, AppState& appState) {
            return ready(jsonContent(cullStats(appState)));
        });
    // The one entry in the destructive tier, which is what makes the service ask the user before
    // the call. It is also the only one that sets the idempotent hint.
    add("export_xmp",
        "Write XMP sidecars next to the original photos for every decided frame. Undecided frames get no "
        "sidecar. Originals are never rewritten. Repeating the export is idempotent. Not undoable \u2014 "
        "sidecars stay on disk \u2014 and every call needs confirmation.",
        noArguments(), ToolTier::destructive, TarvoMCPWrite::just<TarvoMCPWrite::ExportXMPIntent>,
        runExportXMP, true);
    return tools;
}

// A failure while starting the tool ends its future, as one while it runs does.
template <class F> QFuture<Content> guarded(F&& start)
{
    try {
        return start();
    } catch (...) {
        // Keeps the original exception object, so whoever reads the future can still tell its
        // type.
        return QtFuture::makeExceptionalFuture<Content>(std::current_exception());
    }
}

} // namespace

// Built on first use and never changed afterwards, so pointers into it stay valid while the
// program runs.
const std::vector<Tool>& tools()
{
    static const std::vector<Tool> table = makeTools();
    return table;
}

// Compares the exact name, case included; null when no tool has it.
const Tool* find(const std::string& name)
{
    for (const Tool& tool : tools())
        if (tool.name() == name)
            return &tool;
    return nullptr;
}

// Copies the descriptors once, in table order, without the parse and run functions.
const std::vector<MCPToolDescriptor>& catalog()
{
    static const std::vector<MCPToolDescriptor> descriptors = [] {
        std::vector<MCPToolDescriptor> all;
        for (const Tool& tool : tools())
            all.push_back(tool.descriptor);
        return all;
    }();
    return descriptors;
}

// "required" is written only when it has names: {"path"} gives ["path"], an empty list gives no
// key.
MCPValue objectSchema(const MCPObject& properties, const std::vector<std::string>& required)
{
    MCPValue schema = {{"type", "object"}, {"properties", MCPValue(properties)}};
    if (!required.empty())
        schema["required"] = required;
    return schema;
}

// Optional parts are tested for presence, not value, so a minimum of 0 would still be written. An
// empty `values` means no enum.
MCPValue prop(const std::string& type, const std::optional<std::string>& description,
              const std::vector<MCPValue>& values, std::optional<std::int64_t> minimum,
              std::optional<std::int64_t> maximum)
{
    MCPValue schema = {{"type", type}};
    if (description)
        schema["description"] = *description;
    if (!values.empty())
        schema["enum"] = values;
    if (minimum)
        schema["minimum"] = *minimum;
    if (maximum)
        schema["maximum"] = *maximum;
    return schema;
}

// minItems makes an empty list fail the schema, so an edit has to name at least one photo.
MCPValue stringArrayProp(const std::string& description)
{
    return {
        {"type", "array"}, {"description", description}, {"items", {{"type", "string"}}}, {"minItems", 1}};
}

MCPValue nullableStringEnumProp(const std::vector<MCPValue>& values, const std::string& description)
{
    return {{"type", {"string", "null"}}, {"description", description}, {"enum", values}};
}

// Lookup and parsing happen inside the guard, so an unknown name or bad arguments also arrive as a
// failed future, and the tool is not run. The lambda may capture by reference because the guard
// calls it before returning.
QFuture<Content> call(const std::string& name, const MCPObject& arguments, AppState& appState)
{
    return guarded([&] {
        const Tool* tool = find(name);
        if (tool == nullptr)
            throw AdapterError::unknownTool(name);
        return tool->run(*tool, tool->parse(arguments), appState);
    });
}

// Does not parse again: what runs is the intent as it was prepared, with the tool stored beside
// it.
QFuture<Content> perform(const TarvoMCPWrite::PreparedIntent& prepared, AppState& appState)
{
    return guarded([&] { return prepared.tool.run(prepared.tool, prepared.intent, appState); });
}

// The record becomes one text item holding its JSON as a string.
Content jsonContent(const TarvoMCPJSON::Record& record)
{
    return {quaro::MCPToolContent{{"type", "text"}, {"text", TarvoMCPJSON::encode(record)}}};
}

} // namespace tarvo::TarvoMCPTools
