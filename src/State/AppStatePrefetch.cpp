// Which photos around the cursor the grid and the loupe decode ahead of need, in terms of what
// is on screen: with bursts stacked the neighbours are tiles (a collapsed burst counts once,
// through its representative), otherwise the photos of the visible order.

#include "State/AppState.h"
#include "State/PrefetchWindows.h"

#include <algorithm>
#include <cstdint>

namespace tarvo {
namespace {

// The state's memoised tiles, the cursor's tile found through the display index.
template <class Take> QList<Asset> aroundShownCursor(AppState& state, Take take)
{
    const QList<Asset>& items = state.applied().items;
    const std::optional<int> cursor = state.selectionIndex();
    if (!PrefetchWindows::cursorInOrder(cursor, items))
        return {};
    if (state.stackBursts() && !state.groups().isEmpty()) {
        const QList<DisplayItem>& tiles = state.displayItems();
        const int tile = state.displayIndexByAssetID().value(items.at(*cursor).id, -1);
        if (tile < 0 || tile >= tiles.size())
            return {};
        return take(tiles.size(), tile, [&](qsizetype i) { return tiles.at(i).asset(); });
    }
    return take(items.size(), static_cast<qsizetype>(*cursor), [&](qsizetype i) { return items.at(i); });
}

} // namespace

// The photos of the tiles around the cursor, in display order.
QList<Asset> AppState::gridPrefetchAssets(int ahead, int behind)
{
    if (ahead < 1 && behind < 1)
        return {};
    return aroundShownCursor(*this, [&](qsizetype count, qsizetype centre, const auto& at) {
        return PrefetchWindows::window(count, centre, ahead, behind, at);
    });
}

// The photos after the cursor, nearest first, then the one before it.
QList<Asset> AppState::loupeNeighborAssets()
{
    return aroundShownCursor(*this, [&](qsizetype count, qsizetype centre, const auto& at) {
        return PrefetchWindows::neighbours(count, centre, PrefetchWindows::loupePrefetchAhead(), at);
    });
}

} // namespace tarvo
