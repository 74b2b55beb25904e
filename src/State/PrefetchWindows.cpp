/*
 * Turns a cursor position in the visible order into the list of photos to decode early. Both the
 * grid and the loupe go through aroundCursor, which picks tiles or plain photos as the sequence
 * and locates the cursor in it. It then hands the count, the centre and an accessor to window or
 * neighbours, which do the range arithmetic.
 */
#include "State/PrefetchWindows.h"

#include "Platform/LoupeProbe.h"
#include "State/DisplayItem.h"

namespace tarvo::PrefetchWindows {
namespace {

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
    // Checked first because the position is used below to index the order.
    if (!cursorInOrder(selectionIndex, order))
        return {};
    if (stackBursts && !groups.isEmpty()) {
        const QList<DisplayItem> tiles =
            DisplayProjection::displayItems(order, groups, stackBursts, expanded);
        // Tile numbers differ from order positions once a burst is collapsed, so the cursor is
        // found again by its photo's identifier.
        const std::optional<qsizetype> tile = scannedTile(tiles, groups, order.at(*selectionIndex).id);
        if (!tile)
            return {};
        // The accessor refers to the local tiles, so take must finish with it before returning;
        // the photos go back by value.
        return take(tiles.size(), *tile, [&](qsizetype i) { return tiles.at(i).asset(); });
    }
    return take(order.size(), static_cast<qsizetype>(*selectionIndex),
                [&](qsizetype i) { return order.at(i); });
}

} // namespace

int loupePrefetchAhead()
{
    // Read on the first call and kept for the life of the process.
    static const int depth = LoupeProbe::prefetchAhead();
    return depth;
}

QList<Asset> gridPrefetchWindow(const QList<Asset>& order, const QList<BurstGroup>& groups, bool stackBursts,
                                const QSet<QString>& expanded, std::optional<int> selectionIndex, int ahead,
                                int behind)
{
    // Without this test, a window of zero both ways would still hold the cursor photo.
    if (ahead < 1 && behind < 1)
        return {};
    return aroundCursor(order, groups, stackBursts, expanded, selectionIndex,
                        [&](qsizetype count, qsizetype centre, const auto& at) {
                            // The cursor photo is included: centre 2 of 100 with 24 ahead and 6
                            // behind gives places 0 to 26.
                            return window(count, centre, ahead, behind, at);
                        });
}

QList<Asset> loupeNeighbors(const QList<Asset>& order, const QList<BurstGroup>& groups, bool stackBursts,
                            const QSet<QString>& expanded, std::optional<int> selectionIndex)
{
    return loupeNeighbors(order, groups, stackBursts, expanded, selectionIndex, loupePrefetchAhead());
}

QList<Asset> loupeNeighbors(const QList<Asset>& order, const QList<BurstGroup>& groups, bool stackBursts,
                            const QSet<QString>& expanded, std::optional<int> selectionIndex, int ahead)
{
    return aroundCursor(order, groups, stackBursts, expanded, selectionIndex,
                        [&](qsizetype count, qsizetype centre, const auto& at) {
                            // The centre is left out here: centre 5 of 8 with 3 ahead gives places
                            // 6, 7, then 4. With 0 ahead the previous photo still comes.
                            return neighbours(count, centre, ahead, at);
                        });
}

} // namespace tarvo::PrefetchWindows
