// The in-place edits through which culling changes photos of a list that may hold tens of
// thousands, and the progress counts those edits keep current so the toolbar never recounts.

#include "State/AppState.h"
#include "State/CullingRules.h"

#include <algorithm>
#include <utility>

namespace tarvo {
namespace {

void count(TarvoProgress& progress, const Asset& asset, int sign)
{
    if (!CullingRules::isDecided(asset))
        return;
    progress.decided += sign;
    if (CullingRules::countsAsSelect(asset))
        progress.selects += sign;
    if (CullingRules::countsAsReject(asset))
        progress.rejects += sign;
}

} // namespace

// Each edits assets() in place, without copying the list; positions must lie within it.
// Returns the photo as now published; keeps the progress counts current.
Asset AppState::mutateAssetForCulling(int position, const std::function<void(Asset&)>& change)
{
    // Moved out without a change signal: views would reset on an empty list, and the edited
    // list is published before this returns.
    QList<Asset> list = std::exchange(assets_, QList<Asset>());
    const Asset before = list.at(position);
    change(list[position]);
    adjustCullProgressCache(before, list.at(position), list.size());
    setAssets(std::move(list));
    return assets_.at(position);
}

// The caller keeps the progress counts right.
void AppState::withUniqueCullingAssetsBuffer(const std::function<void(QList<Asset>&)>& change)
{
    QList<Asset> list = std::exchange(assets_, QList<Asset>());
    change(list);
    setAssets(std::move(list));
}

// Keeps the progress counts current; an empty list publishes nothing.
void AppState::replaceCullingAssets(const QList<std::pair<int, Asset>>& replacements)
{
    if (replacements.isEmpty())
        return;
    QList<Asset> list = std::exchange(assets_, QList<Asset>());
    for (const auto& [position, asset] : replacements) {
        const Asset before = std::exchange(list[position], asset);
        adjustCullProgressCache(before, asset, list.size());
    }
    setAssets(std::move(list));
}

// Publishes the visible order with these items under its current inputs.
void AppState::replaceOrderForCulling(QList<Asset> items)
{
    OrderInputs inputs = order_.applied().inputs;
    // Forgotten first: tiles read the order they were made for, and observers of the change may
    // read them.
    order_.memo().forgetAll();
    setApplied(AppliedOrder{std::move(inputs), std::move(items)});
}

// Culling mutations: moves the progress counts from `before` to `after`; `total` photos.
void AppState::adjustCullProgressCache(const Asset& before, const Asset& after, qsizetype total)
{
    if (!cullProgressCache)
        return;
    TarvoProgress progress = *cullProgressCache;
    count(progress, before, -1);
    count(progress, after, +1);
    progress.total = static_cast<int>(total);
    progress.decided = std::max(progress.decided, 0);
    progress.selects = std::max(progress.selects, 0);
    progress.rejects = std::max(progress.rejects, 0);
    cullProgressCache = progress;
}

TarvoProgress AppState::currentCullProgress()
{
    if (cullProgressCache && cullProgressCache->total == assets_.size())
        return *cullProgressCache;
    TarvoProgress progress;
    progress.total = static_cast<int>(assets_.size());
    for (const Asset& asset : assets_)
        count(progress, asset, +1);
    cullProgressCache = progress;
    return progress;
}

} // namespace tarvo
