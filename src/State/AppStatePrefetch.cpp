// Which photos around the cursor the grid and the loupe decode ahead of need, in terms of what
// is on screen: with bursts stacked the neighbours are tiles (a collapsed burst counts once,
// through its representative), otherwise the photos of the visible order.

#include "Platform/LoupeProbe.h"
#include "State/AppState.h"

#include <algorithm>
#include <cstdint>

namespace tarvo {
namespace {

// The tiles' photos from max(centre - behind, 0) up to min(centre + ahead + 1, count).
template <class At> QList<Asset> window(qsizetype count, qsizetype centre, int ahead, int behind, At at)
{
    const std::int64_t first = std::max<std::int64_t>(static_cast<std::int64_t>(centre) - behind, 0);
    const std::int64_t end = std::min<std::int64_t>(static_cast<std::int64_t>(centre) + ahead + 1, count);
    QList<Asset> photos;
    if (first >= end)
        return photos;
    photos.reserve(static_cast<qsizetype>(end - first));
    for (std::int64_t index = first; index < end; ++index)
        photos.append(at(static_cast<qsizetype>(index)));
    return photos;
}

// Up to `ahead` photos after the centre, nearest first (never past the last), then the one
// before it.
template <class At> QList<Asset> neighbours(qsizetype count, qsizetype centre, int ahead, At at)
{
    QList<Asset> photos;
    const std::int64_t remaining = std::max<std::int64_t>(static_cast<std::int64_t>(count) - 1 - centre, 0);
    const std::int64_t take = std::clamp<std::int64_t>(ahead, 0, remaining);
    photos.reserve(static_cast<qsizetype>(take) + 1);
    for (std::int64_t k = 1; k <= take; ++k)
        photos.append(at(centre + static_cast<qsizetype>(k)));
    if (centre >= 1)
        photos.append(at(centre - 1));
    return photos;
}

bool cursorInOrder(std::optional<int> selectionIndex, const QList<Asset>& order)
{
    return selectionIndex && *selectionIndex >= 0 && *selectionIndex < order.size();
}

// The first tile that shows the cursor photo or stands for it.
std::optional<qsizetype> scannedTile(const QList<DisplayItem>& tiles, const QList<BurstGroup>& groups,
                                     const QString& assetID)
{
    for (qsizetype tile = 0; tile < tiles.size(); ++tile)
        if (DisplayProjection::itemRepresents(tiles.at(tile), groups, assetID))
            return tile;
    return std::nullopt;
}

// The pure forms: `take` gets the count, the cursor's place and the photo at a place, over the
// tiles when stacking is in force (found by scanning them), else over the order.
template <class Take>
QList<Asset> aroundCursor(const QList<Asset>& order, const QList<BurstGroup>& groups, bool stackBursts,
                          const QSet<QString>& expanded, std::optional<int> selectionIndex, Take take)
{
    if (!cursorInOrder(selectionIndex, order))
        return {};
    if (stackBursts && !groups.isEmpty()) {
        const QList<DisplayItem> tiles =
            DisplayProjection::displayItems(order, groups, stackBursts, expanded);
        const std::optional<qsizetype> tile = scannedTile(tiles, groups, order.at(*selectionIndex).id);
        if (!tile)
            return {};
        return take(tiles.size(), *tile, [&](qsizetype i) { return tiles.at(i).asset; });
    }
    return take(order.size(), static_cast<qsizetype>(*selectionIndex),
                [&](qsizetype i) { return order.at(i); });
}

// The same over the state's memoised tiles, the cursor's tile found through the display index.
template <class Take> QList<Asset> aroundShownCursor(AppState& state, Take take)
{
    const QList<Asset>& items = state.applied().items;
    const std::optional<int> cursor = state.selectionIndex();
    if (!cursorInOrder(cursor, items))
        return {};
    if (state.stackBursts() && !state.groups().isEmpty()) {
        const QList<DisplayItem>& tiles = state.displayItems();
        const int tile = state.displayIndexByAssetID().value(items.at(*cursor).id, -1);
        if (tile < 0 || tile >= tiles.size())
            return {};
        return take(tiles.size(), tile, [&](qsizetype i) { return tiles.at(i).asset; });
    }
    return take(items.size(), static_cast<qsizetype>(*cursor), [&](qsizetype i) { return items.at(i); });
}

} // namespace

int AppState::loupePrefetchAhead()
{
    static const int depth = LoupeProbe::prefetchAhead();
    return depth;
}

QList<Asset> AppState::gridPrefetchAssets(int ahead, int behind)
{
    if (ahead < 1 && behind < 1)
        return {};
    return aroundShownCursor(*this, [&](qsizetype count, qsizetype centre, const auto& at) {
        return window(count, centre, ahead, behind, at);
    });
}

QList<Asset> AppState::loupeNeighborAssets()
{
    return aroundShownCursor(*this, [&](qsizetype count, qsizetype centre, const auto& at) {
        return neighbours(count, centre, loupePrefetchAhead(), at);
    });
}

QList<Asset> AppState::gridPrefetchWindow(const QList<Asset>& order, const QList<BurstGroup>& groups,
                                          bool stackBursts, const QSet<QString>& expanded,
                                          std::optional<int> selectionIndex, int ahead, int behind)
{
    if (ahead < 1 && behind < 1)
        return {};
    return aroundCursor(order, groups, stackBursts, expanded, selectionIndex,
                        [&](qsizetype count, qsizetype centre, const auto& at) {
                            return window(count, centre, ahead, behind, at);
                        });
}

QList<Asset> AppState::loupeNeighbors(const QList<Asset>& order, const QList<BurstGroup>& groups,
                                      bool stackBursts, const QSet<QString>& expanded,
                                      std::optional<int> selectionIndex)
{
    return loupeNeighbors(order, groups, stackBursts, expanded, selectionIndex, loupePrefetchAhead());
}

QList<Asset> AppState::loupeNeighbors(const QList<Asset>& order, const QList<BurstGroup>& groups,
                                      bool stackBursts, const QSet<QString>& expanded,
                                      std::optional<int> selectionIndex, int ahead)
{
    return aroundCursor(order, groups, stackBursts, expanded, selectionIndex,
                        [&](qsizetype count, qsizetype centre, const auto& at) {
                            return neighbours(count, centre, ahead, at);
                        });
}

} // namespace tarvo
