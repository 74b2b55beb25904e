// Re-deriving the visible order from its inputs: narrowing the order on screen for a stricter
// search, taking the photos as they stand, or computing afresh, on a worker for large shoots.
// Also the sort-menu operations, clearing the filters, and the loaders the benchmarks and tests
// use.

#include "State/AppState.h"
#include "State/OrderComputer.h"
#include <algorithm>

namespace tarvo {

// File-name order, no search, no keepers in force, a filter that filters nothing: analysis
// results cannot change such an order.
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
    if (sortSpec_.key == SortKey::filename && order_.assetsKnownNaturalOrdered())
        return false;
    return assets_.size() >= offMainOrderMinimumCount;
}

OrderComputeSnapshot AppState::makeOrderComputeSnapshot() const
{
    OrderComputeSnapshot snapshot;
    snapshot.assets = assets_;
    snapshot.inputs = currentInputs();
    snapshot.keys = session_->naturalKeyCache();
    snapshot.keeperIDs = keeperIDs_;
    // Only a keepers-only order asks which photos belong to a burst; tens of thousands of set
    // inserts on this thread are not made for any other.
    if (snapshot.inputs.keepersOnly && !keeperIDs_.isEmpty())
        for (const BurstGroup& group : groups_)
            for (const QString& id : group.assetIDs)
                snapshot.groupedIDs.insert(id);
    snapshot.assetsKnownNaturalOrdered = order_.assetsKnownNaturalOrdered();
    snapshot.ranks = order_.naturalRanks();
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
    if (allowOffMain && !consumed && order_.applied().inputs.policy() == inputs.policy()) {
        if (std::optional<AppliedOrder> narrowed = order_.applied().narrowed(inputs.searchQuery)) {
            cancelOffMainOrderCompute();
            publishOrder(std::move(*narrowed), previouslySelectedId);
            return;
        }
    }

    // Naturally ordered photos under a file-name order that filters nothing are the order.
    if (inputs.sort.key == SortKey::filename && order_.assetsKnownNaturalOrdered() &&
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
    order_.startOffMain();
}

// Installs an off-thread result only while its generation is still the current one.
void AppState::publishOffMainOrder(OrderComputeResult result, std::uint64_t generation)
{
    if (!order_.acceptResult(generation))
        return;
    const std::optional<Asset> cursor = selected();
    installComputed(std::move(result), cursor ? std::optional<QString>(cursor->id) : std::nullopt);
}

void AppState::cancelOffMainOrderCompute()
{
    order_.cancel();
}

void AppState::installComputed(OrderComputeResult result, const std::optional<QString>& previouslySelectedId)
{
    const int count = static_cast<int>(result.items.size());
    // The computation's own index serves the memo; nothing is rebuilt here. The memo is reset
    // before the order is published so that a reader woken by the change sees consistent tables.
    if (result.ranks)
        order_.setNaturalRanks(std::move(result.ranks));
    DisplayPipelineMemo& memo = order_.memo();
    memo.forgetAll();
    memo.orderIndexByID = std::move(result.idToIndex);
    setApplied(AppliedOrder{std::move(result.inputs), std::move(result.items)});
    reanchorSelectionAfterOrderChange(previouslySelectedId, *order_.memo().orderIndexByID, count);
}

// After an in-place patch: restarts the computation when the requested inputs are not the
// applied ones, or when a computation started before the patch is still in flight.
void AppState::rescheduleIfRequestedOrderDiffers()
{
    // A computation still in flight started from photos that predate the patch just made: left
    // alone, its result would put the old values back on screen.
    if (!(currentInputs() == order_.applied().inputs) || order_.computeInFlight())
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

// Keepers-only off, search and filter back to their defaults.
void AppState::clearFilters()
{
    // Each assignment runs its own observer, so the order is re-applied after each that changes
    // an input.
    setKeepersOnly(false);
    setSearchQuery(SearchQuery::empty());
    setFilter(Filter{});
}

bool AppState::hasActiveFilter() const
{
    return filter_.minStars != 0 || filter_.unratedOnly || !filter_.labels.isEmpty() ||
           filter_.pick.has_value() || filter_.bucket != FilterBucket::all || keepersOnly_ ||
           !searchQuery_.isEmpty();
}

// Without scanning or the catalogue: sets the folder when given, installs the photos (known
// to be in file-name order when told so), computes the visible order at once and selects its
// first photo.
void AppState::showPhotos(QList<Asset> assets, const std::optional<QString>& folder,
                          bool assetsKnownNaturalOrdered)
{
    if (assetsKnownNaturalOrdered)
        order_.setAssetsKnownNaturalOrdered(true);
    if (folder)
        setFolder(folder);
    setAssets(std::move(assets));
    invalidateAssetIndex();
    applyRequestedOrder(false);
    setSelectionIndex(order_.applied().items.isEmpty() ? std::nullopt : std::optional<int>(0));
}

// Gives the photo list and the visible order buffers of their own.
void AppState::unshareCullingBuffers()
{
    assets_.detach();
    order_.detachItems();
}

} // namespace tarvo
