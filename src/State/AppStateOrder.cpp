// Re-deriving the visible order from its inputs: narrowing the order on screen for a stricter
// search, taking the photos as they stand, or computing afresh, on a worker for large shoots.
// Also the sort-menu operations and the loaders the benchmarks and tests use.

#include "State/AppState.h"
#include "State/StateTask.h"

#include <memory>

#include <QtConcurrent/QtConcurrent>

#include <algorithm>

namespace tarvo {

bool AppState::orderIsInvariantToIndexing(const OrderInputs& inputs) const
{
    const Filter& f = inputs.filter;
    const bool filtersNothing =
        f.bucket == FilterBucket::all && f.minStars == 0 && !f.unratedOnly && f.labels.isEmpty() && !f.pick;
    return inputs.sort.key == SortKey::filename && inputs.searchQuery.isEmpty() &&
           (!inputs.keepersOnly || keeperIDs_.isEmpty()) && filtersNothing;
}

bool AppState::shouldRecomputeOffMain() const
{
    if (sortSpec_.key == SortKey::filename && assetsKnownNaturalOrdered)
        return false;
    return assets_.size() >= offMainOrderMinimumCount;
}

OrderComputeSnapshot AppState::makeOrderComputeSnapshot() const
{
    OrderComputeSnapshot snapshot;
    snapshot.assets = assets_;
    snapshot.inputs = currentInputs();
    snapshot.keys = session_->naturalKeyCache;
    snapshot.keeperIDs = keeperIDs_;
    for (const BurstGroup& group : groups_)
        for (const QString& id : group.assetIDs)
            snapshot.groupedIDs.insert(id);
    snapshot.assetsKnownNaturalOrdered = assetsKnownNaturalOrdered;
    return snapshot;
}

void AppState::applyRequestedOrder(bool allowOffMain)
{
    const bool consumed = consumePendingSliderRebuild();
    const std::optional<Asset> cursor = selected();
    const std::optional<QString> previouslySelectedId =
        cursor ? std::optional<QString>(cursor->id) : std::nullopt;
    const OrderInputs inputs = currentInputs();

    // A stricter search only has to re-test the photos already shown.
    if (allowOffMain && !consumed && applied_.inputs.policy() == inputs.policy()) {
        if (std::optional<AppliedOrder> narrowed = applied_.narrowed(inputs.searchQuery)) {
            cancelOffMainOrderCompute();
            publishOrder(std::move(*narrowed), previouslySelectedId);
            return;
        }
    }

    // Naturally ordered photos under a file-name order that filters nothing are the order.
    if (inputs.sort.key == SortKey::filename && assetsKnownNaturalOrdered &&
        orderIsInvariantToIndexing(inputs)) {
        cancelOffMainOrderCompute();
        AppliedOrder order{inputs, assets_};
        if (!inputs.sort.ascending)
            std::reverse(order.items.begin(), order.items.end());
        publishOrder(std::move(order), previouslySelectedId);
        return;
    }

    if (allowOffMain && shouldRecomputeOffMain()) {
        scheduleOffMainRecompute();
        return;
    }

    cancelOffMainOrderCompute();
    installComputed(OrderComputer::compute(makeOrderComputeSnapshot()), previouslySelectedId);
}

void AppState::scheduleOffMainRecompute()
{
    const std::uint64_t generation = orderComputeGeneration_.bump();
    OrderComputeSnapshot snapshot = makeOrderComputeSnapshot();

    // The computation this one overtakes stops where it is, also in the middle of its sort.
    orderComputeStop.request_stop();
    orderComputeTask.cancel();
    orderComputeStop = std::stop_source();
    orderComputeInFlight_ = true;

    const std::stop_token stop = orderComputeStop.get_token();
    // The worker owns its snapshot and touches nothing of this state. Its result comes back on a
    // later turn of the GUI loop, even when the work finished before anyone waited for it (a
    // request is never installed underneath the call that made it), and never once the state is
    // gone.
    QFuture<std::optional<OrderComputeResult>> work =
        QtConcurrent::task(
            [snapshot = std::move(snapshot), stop] { return OrderComputer::compute(snapshot, stop); })
            .withPriority(1)
            .spawn();
    orderComputeTask = QFuture<void>(work);
    StateTasks::whenFinished(this, work,
                             [this, generation](const QFuture<std::optional<OrderComputeResult>>& done) {
                                 if (done.isCanceled() || done.resultCount() == 0)
                                     return;
                                 std::optional<OrderComputeResult> result = done.result();
                                 if (!result)
                                     return;
                                 publishOffMainOrder(std::move(*result), generation);
                             });
}

void AppState::publishOffMainOrder(OrderComputeResult result, std::uint64_t generation)
{
    if (!orderComputeGeneration_.isCurrent(generation))
        return; // overtaken by a newer request or called off
    orderComputeInFlight_ = false;
    const std::optional<Asset> cursor = selected();
    installComputed(std::move(result), cursor ? std::optional<QString>(cursor->id) : std::nullopt);
}

void AppState::cancelOffMainOrderCompute()
{
    orderComputeGeneration_.bump();
    orderComputeStop.request_stop();
    orderComputeTask.cancel();
    orderComputeTask = {};
    orderComputeInFlight_ = false;
}

void AppState::installComputed(OrderComputeResult result, const std::optional<QString>& previouslySelectedId)
{
    const int count = static_cast<int>(result.items.size());
    // The computation's own index serves the memo; nothing is rebuilt here. The memo is reset
    // before the order is published so that a reader woken by the change sees consistent tables.
    displayMemo_.forgetAll();
    displayMemo_.orderIndexByID = std::move(result.idToIndex);
    setApplied(AppliedOrder{std::move(result.inputs), std::move(result.items)});
    reanchorSelectionAfterOrderChange(previouslySelectedId, *displayMemo_.orderIndexByID, count);
}

void AppState::rescheduleIfRequestedOrderDiffers()
{
    // A computation still in flight started from photos that predate the patch just made: left
    // alone, its result would put the old values back on screen.
    if (!(currentInputs() == applied_.inputs) || orderComputeInFlight_)
        scheduleOffMainRecompute();
}

void AppState::applySortKey(SortKey key)
{
    // The sort's own observer collapses the expanded bursts and re-derives the order.
    if (key != sortSpec_.key)
        setSortSpec(SortSpec::defaultFor(key));
}

void AppState::applySortAscending(bool ascending)
{
    if (ascending != sortSpec_.ascending)
        setSortSpec(SortSpec{sortSpec_.key, ascending});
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
