// The read tools and the records every tool answers with. They read one snapshot of the state on
// the GUI thread and change nothing in it (reading may fill its position and progress caches).

#include "MCP/AdapterError.h"
#include "MCP/TarvoMCPTools.h"
#include "MCP/TarvoMCPWrite.h"
#include "State/AppState.h"

#include <algorithm>

namespace tarvo::TarvoMCPTools {
namespace {

using Record = TarvoMCPJSON::Record;

// An absent key gives nothing, so callers supply their default with value_or.
std::optional<std::int64_t> integerArgument(const quaro::MCPObject& arguments, const char* key)
{
    const auto found = arguments.find(key);
    if (found == arguments.end())
        return std::nullopt;
    return quaro::integerValue(found->second);
}

Record filterRecord(const Filter& filter)
{
    Record labels = Record::array();
    for (const LabelColor label : filter.labels)
        labels.push_back(rawValue(label).toStdString());
    Record record = {{"minStars", filter.minStars}, {"unratedOnly", filter.unratedOnly}, {"labels", labels}};
    // The record keeps members in the order they are added, so pick, present only when the filter
    // sets one, goes in before bucket.
    if (filter.pick)
        record["pick"] = rawValue(*filter.pick);
    record["bucket"] = rawValue(filter.bucket).toStdString();
    return record;
}

void putFolder(Record& record, const AppState& appState)
{
    if (const std::optional<QString>& folder = appState.folder())
        record["folder"] = TarvoMCPJSON::folderPath(*folder);
}

} // namespace

Record assetSummary(const Asset& asset)
{
    Record record = {{"id", asset.id.toStdString()},
                     {"filename", asset.filename.toStdString()},
                     {"rating", asset.rating},
                     {"pick", TarvoMCPWrite::pickString(asset.pick)}};
    // An asset without a label has no such member at all, neither null nor an empty text.
    if (asset.label)
        record["label"] = rawValue(*asset.label).toStdString();
    record["status"] = rawValue(asset.status).toStdString();
    return record;
}

Record appliedInputs(const OrderInputs& inputs)
{
    Record record = {
        {"filter", filterRecord(inputs.filter)},
        {"sort", {{"key", rawValue(inputs.sort.key).toStdString()}, {"ascending", inputs.sort.ascending}}},
        {"keepersOnly", inputs.keepersOnly},
        {"blurThreshold", inputs.blurThreshold}};
    const SearchQuery& search = inputs.searchQuery;
    // An empty query adds no search member, so its absence means that no search narrowed the list.
    if (!search.isEmpty()) {
        // The needle itself is the user's typing and never leaves the application.
        Record applied = {{"hasFilename", search.hasFilenameNeedle()}};
        if (search.captureFrom)
            applied["captureFrom"] = TarvoMCPJSON::isoDate(*search.captureFrom);
        if (search.captureTo)
            applied["captureTo"] = TarvoMCPJSON::isoDate(*search.captureTo);
        record["search"] = std::move(applied);
    }
    return record;
}

std::string persistenceWord(const AppState& appState)
{
    // A missing database is tested first, so it takes precedence over a write failure.
    if (!appState.database())
        return "unavailable";
    return appState.persistenceWriteFailed() ? "write-failed" : "ok";
}

Content listShoot(const quaro::MCPObject& arguments, AppState& appState)
{
    // One value for items and inputs, so "applied" names exactly what produced the page.
    const AppliedOrder order = appState.applied();
    // A missing or negative offset starts at 0. The limit is 100 when missing and held within 1 to
    // 500, so 0 gives one item and 9999 gives 500.
    const std::int64_t offset = std::max<std::int64_t>(integerArgument(arguments, "offset").value_or(0), 0);
    const std::int64_t limit =
        std::clamp<std::int64_t>(integerArgument(arguments, "limit").value_or(100), 1, 500);
    const auto catalogSize = static_cast<std::int64_t>(order.items.size());

    Record items = Record::array();
    // The test against catalogSize must come first: once it holds, offset is below the size, so
    // offset + limit cannot overflow however large an offset was sent. With 520 items, offset 480
    // and limit 100, positions 480 to 519 are sent, 40 items.
    for (std::int64_t position = offset; position < catalogSize && position < offset + limit; ++position)
        items.push_back(assetSummary(order.items.at(static_cast<qsizetype>(position))));

    Record record = Record::object();
    putFolder(record, appState);
    // total counts all assets, catalog only those in the applied order; offset is a position
    // within the latter.
    record["total"] = appState.assets().size();
    record["catalog"] = catalogSize;
    record["applied"] = appliedInputs(order.inputs);
    record["offset"] = offset;
    // Read before items is moved into the record below; a moved-from record is null and has size
    // 0.
    record["count"] = items.size();
    record["persistence"] = persistenceWord(appState);
    record["items"] = std::move(items);
    return jsonContent(record);
}

// Lists the selected ids by their position in the current order, not as the selection holds them.
// An id without a position there is dropped, so selectedIds can be shorter than the selection.
Content getSelection(AppState& appState)
{
    const OrderIndex& positions = appState.orderIndexByID();
    std::vector<std::pair<int, QString>> selected;
    for (const QString& id : appState.selectedIDs())
        if (const auto found = positions.constFind(id); found != positions.cend())
            selected.emplace_back(found.value(), id);
    std::stable_sort(selected.begin(), selected.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    Record record = Record::object();
    // The cursor is reported only when both its asset and its index are known; otherwise the two
    // members are absent together, while selectedIds is always there, perhaps empty.
    if (const std::optional<Asset> cursor = appState.selected(); cursor && appState.selectionIndex()) {
        record["selected"] = assetSummary(*cursor);
        record["index"] = *appState.selectionIndex();
    }
    Record ids = Record::array();
    for (const auto& [position, id] : selected)
        ids.push_back(id.toStdString());
    record["selectedIds"] = std::move(ids);
    return jsonContent(record);
}

Record cullStats(AppState& appState)
{
    // Comes first, so that zeros are not reported as the statistics of a shoot when none is open.
    requireOpenFolder(appState);
    const TarvoProgress progress = appState.currentCullProgress();
    // One counter per label, indexed by the label's numeric value, which must therefore lie below
    // the size of allLabelColors. A value beyond it makes at throw instead of writing outside the
    // array.
    std::array<std::int64_t, allLabelColors.size()> perLabel{};
    std::int64_t unlabelled = 0;
    for (const Asset& asset : appState.assets()) {
        if (asset.label)
            ++perLabel.at(static_cast<std::size_t>(*asset.label));
        else
            ++unlabelled;
    }
    Record labels = Record::object();
    // Labels that no asset carries are listed as 0, so the reader finds the same members on each
    // call.
    for (const LabelColor label : allLabelColors)
        labels[rawValue(label).toStdString()] = perLabel.at(static_cast<std::size_t>(label));
    labels["none"] = unlabelled;
    return {{"total", progress.total},          {"selects", progress.selects},
            {"reject", progress.rejects},       {"labels", std::move(labels)},
            {"decided", progress.decided},      {"undecided", progress.undecided()},
            {"scanning", appState.isScanning()}};
}

// Guard for tools that need a shoot. The AdapterError it throws becomes a failed outcome with
// readable text when the adapter executes the call.
void requireOpenFolder(const AppState& appState)
{
    if (!appState.folder())
        throw AdapterError::badArgument("no shoot folder is open");
}

} // namespace tarvo::TarvoMCPTools
