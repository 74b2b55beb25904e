// Deriving the visible order from the inputs, and the loaders the benchmarks and tests use.
//
// Until the order pipeline (filters, search, keepers, sort) exists, the visible order is every
// photo in catalogue order, computed synchronously.

#include "State/AppState.h"

namespace tarvo {

void AppState::applyRequestedOrder(bool /*allowOffMain*/)
{
    consumePendingSliderRebuild();
    publish(AppliedOrder{currentInputs(), assets_});
}

void AppState::scheduleOffMainRecompute()
{
    cancelOffMainOrderCompute();
    applyRequestedOrder(false);
}

void AppState::cancelOffMainOrderCompute()
{
    ++orderComputeGeneration;
    orderComputeTask.cancel();
    orderComputeTask = {};
}

void AppState::loadForTesting(QList<Asset> assets, const std::optional<QString>& folder)
{
    if (folder)
        setFolder(folder);
    setAssets(std::move(assets));
    invalidateAssetIndex();
    applyRequestedOrder(false);
    setSelectionIndex(applied_.items.isEmpty() ? std::nullopt : std::optional<int>(0));
}

void AppState::ensureUniqueCullingBuffersForTesting()
{
    assets_.detach();
    applied_.items.detach();
}

} // namespace tarvo
