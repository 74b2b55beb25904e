// The grid's projection of the visible order: tiles with bursts folded into stacks, and the two
// index maps every position-based feature reads. Memoised in displayMemo_ and computed once per
// change of their inputs; the single-photo paths patch them instead.

#include "State/AppState.h"
#include "State/SceneSections.h"

namespace tarvo {

const OrderIndex& AppState::orderIndexByID()
{
    if (!order_.memo().orderIndexByID)
        order_.memo().orderIndexByID = DisplayProjection::orderIndex(order_.applied().items);
    return *order_.memo().orderIndexByID;
}

const QList<DisplayItem>& AppState::displayItems()
{
    if (!order_.memo().displayItems) {
        // Fill the tiles (and, where they do not match the order, the display index).
        const bool stacking = stackBursts_ && !groups_.isEmpty();
        const OrderIndex& index = orderIndexByID();
        QList<DisplayItem> tiles;
        std::optional<std::vector<int>> tileOfPosition;
        if (stacking) {
            const QList<DisplayProjection::StackedSlot> plan =
                DisplayProjection::stackedSlots(index, groups_, expandedBurstIDs_);
            if (plan.isEmpty()) {
                tiles = DisplayProjection::displayItems(order_.applied().items, {}, false, {});
            } else {
                DisplayProjection::Projection projection =
                    DisplayProjection::stackedProjection(order_.applied().items, plan, groups_, index);
                tiles = std::move(projection.tiles);
                tileOfPosition = std::move(projection.tileOfPosition);
            }
        } else {
            tiles = DisplayProjection::displayItems(order_.applied().items, {}, false, {});
        }
        if (showScenes_) {
            tiles = SceneSections::sceneOrderedItems(order_.applied().items, std::move(tiles));
            order_.memo().displayIndexByAssetID =
                DisplayProjection::displayIndex(tiles, groups_, index, stacking);
        } else if (tileOfPosition) {
            OrderIndex byAsset;
            byAsset.reserve(index.size());
            for (auto it = index.cbegin(); it != index.cend(); ++it)
                if (it.value() >= 0 && static_cast<size_t>(it.value()) < tileOfPosition->size())
                    byAsset.insert(it.key(), (*tileOfPosition)[static_cast<size_t>(it.value())]);
            order_.memo().displayIndexByAssetID = std::move(byAsset);
        }
        order_.memo().displayItems = std::move(tiles);
    }
    return *order_.memo().displayItems;
}

const OrderIndex& AppState::displayIndexByAssetID()
{
    if (order_.memo().displayIndexByAssetID)
        return *order_.memo().displayIndexByAssetID;
    if (!DisplayProjection::tilesMatchOrder(stackBursts_, groups_, showScenes_)) {
        if (!order_.memo().displayItems)
            displayItems();
        if (order_.memo().displayIndexByAssetID)
            return *order_.memo().displayIndexByAssetID;
    }
    // Tiles and order positions coincide.
    return orderIndexByID();
}

void AppState::applyStructuralTileEdit(const QList<Asset>& order, std::optional<int> removedIndex,
                                       std::optional<int> insertedIndex)
{
    order_.memo().applyStructuralTileEdit(
        order.size(), DisplayProjection::tilesMatchOrder(stackBursts_, groups_, showScenes_), removedIndex,
        insertedIndex);
}

} // namespace tarvo
