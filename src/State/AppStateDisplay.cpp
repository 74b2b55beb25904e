// The grid's projection of the visible order: tiles with bursts folded into stacks, and the two
// index maps every position-based feature reads. Memoised in the visible order's memo and
// computed once per change of their inputs; the single-photo paths patch them instead.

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
        std::optional<DisplayProjection::Projection> projection;
        if (stacking)
            projection = DisplayProjection::stackedProjection(order_.applied().items, index, groups_,
                                                              expandedBurstIDs_);
        if (projection) {
            tiles = std::move(projection->tiles);
            tileOfPosition = std::move(projection->tileOfPosition);
        } else {
            tiles = DisplayProjection::displayItems(order_.applied().items, {}, false, {});
        }
        if (showScenes_) {
            tiles = SceneSections::sceneOrderedItems(order_.applied().items, std::move(tiles));
            order_.memo().displayIndexByAssetID =
                DisplayProjection::displayIndex(tiles, groups_, index, stacking);
        } else if (tileOfPosition) {
            order_.memo().displayIndexByAssetID = index.remapped(*tileOfPosition);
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

} // namespace tarvo
