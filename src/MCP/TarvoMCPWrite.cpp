/*
 * Turns the arguments of an assistant's call into a typed Intent and words that intent for the
 * user. The parsers named by the tool table read arguments through the small require helpers,
 * which throw a bad-argument error at the first value they cannot use. prepare looks the tool up,
 * runs its parser, checks edits and exports against the open state and wraps the result in a
 * PreparedIntent that execution later reads. summary produces the confirmation line, while value
 * and pickString supply the words that also appear in a write tool's answer.
 */
#include "MCP/TarvoMCPWrite.h"

#include "MCP/AdapterError.h"
#include "MCP/TarvoMCPTools.h"
#include "State/AppState.h"

#include <QFileInfo>

namespace tarvo::TarvoMCPWrite {
namespace {

using quaro::MCPObject;
using quaro::MCPValue;

// The pointer refers into the caller's arguments, so it holds only as long as they do. Null means
// the key is absent; a key given as JSON null comes back as a value, a difference requireLabel
// depends on.
const MCPValue* member(const MCPObject& arguments, const char* key)
{
    const auto found = arguments.find(key);
    return found == arguments.end() ? nullptr : &found->second;
}

// Repeats are dropped and the first order is kept, so ["a","b","a"] becomes a, b. An id sent twice
// therefore still counts as a single photo when the summary and the answer are built.
QStringList requireIDs(const MCPObject& arguments)
{
    const MCPValue* ids = member(arguments, "id");
    if (ids == nullptr || !ids->is_array())
        throw AdapterError::badArgument("missing array 'id'");
    if (ids->empty())
        throw AdapterError::badArgument("id must not be empty");
    QStringList distinct;
    for (const MCPValue& element : *ids) {
        if (!element.is_string())
            throw AdapterError::badArgument("id elements must be strings");
        const QString id = QString::fromStdString(element.get<std::string>());
        if (!distinct.contains(id))
            distinct.append(id);
    }
    return distinct;
}

// An absent key and a value that integerValue does not accept end in the same error text.
std::int64_t requireInt(const MCPObject& arguments, const char* key)
{
    const MCPValue* number = member(arguments, key);
    const std::optional<std::int64_t> value = number ? quaro::integerValue(*number) : std::nullopt;
    if (!value)
        throw AdapterError::badArgument(std::string("missing integer '") + key + "'");
    return *value;
}

std::string requireString(const MCPObject& arguments, const char* key)
{
    const MCPValue* text = member(arguments, key);
    if (text == nullptr || !text->is_string())
        throw AdapterError::badArgument(std::string("missing string '") + key + "'");
    return text->get<std::string>();
}

// An empty optional is a valid result here: it means "clear the label" and comes only from an
// explicit null. Leaving the key out is an error, so a forgotten argument cannot clear labels.
// Names must match exactly; "red" is refused where "Red" is accepted.
std::optional<LabelColor> requireLabel(const MCPObject& arguments)
{
    const MCPValue* label = member(arguments, "label");
    if (label == nullptr)
        throw AdapterError::badArgument("missing 'label' (must be Red/Yellow/Green/Blue/Purple or null)");
    if (label->is_null())
        return std::nullopt;
    if (label->is_string()) {
        const QString name = QString::fromStdString(label->get<std::string>());
        for (const LabelColor color : allLabelColors)
            if (rawValue(color) == name)
                return color;
    }
    throw AdapterError::badArgument("label must be Red/Yellow/Green/Blue/Purple or null");
}

// Only a single photo is named; three ids give "3 photos". Directories are stripped, so
// "day1/a.raw" reads "a.raw", and a name that ends in a slash leaves nothing and falls back to
// "photo". The id itself is never shown.
std::string targetPhrase(const EditIntent& intent, const std::optional<QString>& filename)
{
    if (intent.ids.size() != 1)
        return std::to_string(intent.ids.size()) + " photos";
    if (!filename)
        return "photo";
    const QString last = QFileInfo(*filename).fileName();
    return last.isEmpty() ? std::string("photo") : last.toStdString();
}

std::string editSummary(const EditIntent& intent, const std::optional<QString>& filename)
{
    const std::string target = targetPhrase(intent, filename);
    const CullingEditService::Edit& edit = intent.edit;
    switch (edit.kind) {
    case CullingEditService::Edit::Kind::rating:
        return "Rate " + target + " to " + std::to_string(edit.rating);
    case CullingEditService::Edit::Kind::label:
        if (!edit.label)
            return "Clear label on " + target;
        return "Set label on " + target + " to " + rawValue(*edit.label).toStdString();
    case CullingEditService::Edit::Kind::pick:
        return "Set pick on " + target + " to " + pickString(edit.pick);
    case CullingEditService::Edit::Kind::clear:
        return "Clear culling on " + target;
    }
    // Reached only if kind holds a value outside the enumeration.
    return "Clear culling on " + target;
}

// The reference points into the table that is built once, which is why a PreparedIntent can keep
// it instead of a copy.
const TarvoMCPTools::Tool& toolNamed(const std::string& name)
{
    const TarvoMCPTools::Tool* tool = TarvoMCPTools::find(name);
    if (tool == nullptr)
        throw AdapterError::unknownTool(name);
    return *tool;
}

// Merges several lambdas into one visitor for std::visit. An Intent alternative without a matching
// lambda stops the build, so a new kind of call cannot be left without a summary.
template <class... Fs> struct Overloaded : Fs... {
    using Fs::operator()...;
};

} // namespace

// The ids are read first, so a call with both a bad id list and a bad rating reports the ids.
// Out-of-range ratings are refused rather than clamped: 6 is an error, not 5.
Intent ratingEdit(const MCPObject& arguments)
{
    QStringList ids = requireIDs(arguments);
    const std::int64_t rating = requireInt(arguments, "rating");
    if (rating < -1 || rating > 5)
        throw AdapterError::badArgument("rating must be -1\u20265");
    return {EditIntent{std::move(ids), CullingEditService::Edit::forRating(rating)}};
}

// The word is compared with pickString's spelling, the same one the answer uses, so accepted and
// reported words cannot drift apart.
Intent pickEdit(const MCPObject& arguments)
{
    QStringList ids = requireIDs(arguments);
    const std::string word = requireString(arguments, "pick");
    for (const Pick flag : allPicks)
        if (pickString(flag) == word)
            return {EditIntent{std::move(ids), CullingEditService::Edit::forPick(flag)}};
    throw AdapterError::badArgument("pick must be pick/none/reject");
}

Intent labelEdit(const MCPObject& arguments)
{
    QStringList ids = requireIDs(arguments);
    return {EditIntent{std::move(ids), CullingEditService::Edit::forLabel(requireLabel(arguments))}};
}

// Checks only that there is some text. Whether the path is absolute and can be opened is decided
// when the call runs.
Intent folderToOpen(const MCPObject& arguments)
{
    std::string path = requireString(arguments, "path");
    if (path.empty())
        throw AdapterError::badArgument("missing string 'path'");
    return {OpenFolderIntent{std::move(path)}};
}

Intent reading(const MCPObject& arguments)
{
    return {ReadIntent{arguments}};
}

Intent parse(const std::string& name, const MCPObject& arguments)
{
    return toolNamed(name).parse(arguments);
}

// Arguments are parsed before the state is consulted, so unusable ones are reported whatever
// folder is open. Undo, redo and opening a folder have no state check here.
quaro::MCPPreparedToolCall prepare(const std::string& name, const MCPObject& arguments, AppState& appState)
{
    // The host lists only the catalogue's tools, so it never sends another name.
    const TarvoMCPTools::Tool& tool = toolNamed(name);
    auto prepared = std::make_shared<const PreparedIntent>(tool, tool.parse(arguments));
    const Intent& intent = prepared->intent;
    std::optional<QString> filename;
    if (const auto* edit = std::get_if<EditIntent>(&intent.value)) {
        // Runs before the file name lookup, so a refused edit never gets as far as a summary.
        if (const auto ineligible = appState.ineligibleCullingOutcome(edit->ids))
            throw quaro::MCPPreflightRejection(*ineligible == CullingPersistenceOutcome::contextInvalidated
                                                   ? "context-invalidated"
                                                   : "asset_not_found");
        // A file name is looked up only for a single photo, as the summary of several shows just
        // their number. An id without an index entry leaves it empty and the line says "photo".
        if (edit->ids.size() == 1) {
            const QHash<QString, int>& positions = appState.assetIndexByID();
            if (const auto found = positions.constFind(edit->ids.front()); found != positions.cend())
                filename = appState.assets().at(found.value()).filename;
        }
    }
    // runExportXMP asks for the folder again, because it may have been closed between preparation
    // and execution.
    if (std::holds_alternative<ExportXMPIntent>(intent.value) && !appState.folder())
        throw quaro::MCPPreflightRejection("folder_not_open");
    // Handing over the shared plan keeps the parsed intent alive until execution.
    return {arguments, summary(intent, filename), std::nullopt, prepared};
}

std::string summary(const Intent& intent, const std::optional<QString>& filename)
{
    return std::visit(
        Overloaded{
            [&](const EditIntent& edit) { return editSummary(edit, filename); },
            [](const UndoIntent&) { return std::string("Undo the last culling edit"); },
            [](const RedoIntent&) { return std::string("Redo the last culling edit"); },
            [](const ExportXMPIntent&) { return std::string("Export XMP sidecars"); },
            [](const OpenFolderIntent&) { return std::string("Open the shoot folder"); },
            // A read changes nothing; its entries count its arguments.
            [](const ReadIntent& read) { return "args:" + std::to_string(read.arguments.size()); },
        },
        intent.value);
}

// Gives the "value" field of an edit's answer: "4" for a rating of 4, "Red" for a label and the
// text "null" for a cleared one.
std::string value(const CullingEditService::Edit& edit)
{
    switch (edit.kind) {
    case CullingEditService::Edit::Kind::rating:
        return std::to_string(edit.rating);
    case CullingEditService::Edit::Kind::label:
        return edit.label ? rawValue(*edit.label).toStdString() : std::string("null");
    case CullingEditService::Edit::Kind::pick:
        return pickString(edit.pick);
    case CullingEditService::Edit::Kind::clear:
        return "clear";
    }
    return "clear";
}

std::string pickString(Pick pick)
{
    switch (pick) {
    case Pick::reject:
        return "reject";
    case Pick::none:
        return "none";
    case Pick::pick:
        return "pick";
    }
    return "none";
}

} // namespace tarvo::TarvoMCPWrite
