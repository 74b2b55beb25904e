#include "State/DisplayItem.h"

#include <algorithm>

namespace tarvo {

const Asset& DisplayItem::asset() const
{
    static const Asset none;
    if (!order || position < 0 || position >= order->size())
        return none;
    return order->at(position);
}

QString DisplayItem::id() const
{
    if (stackGroupID)
        return QStringLiteral("stack_") + *stackGroupID;
    return asset().id;
}

bool DisplayItem::operator==(const DisplayItem& other) const
{
    return stackGroupID == other.stackGroupID && count == other.count &&
           expandedGroupID == other.expandedGroupID && expandedCount == other.expandedCount &&
           asset() == other.asset();
}

void DisplayPipelineMemo::applyStructuralTileEdit(qsizetype orderCount, bool tilesMatchOrder,
                                                  std::optional<int> removedIndex,
                                                  std::optional<int> insertedIndex)
{
    displayIndexByAssetID.reset();
    if (!tilesMatchOrder || !displayItems || displayItems->isEmpty()) {
        displayItems.reset(); // rebuilt on the next read
        return;
    }
    // Plain tiles read the order at their own place, tile i at place i, so a photo that moved
    // changes none of them, and one that left or arrived takes the last tile away or adds one.
    QList<DisplayItem>& tiles = *displayItems;
    const DisplayItem& last = tiles.constLast();
    const bool fits = (!removedIndex || (*removedIndex >= 0 && *removedIndex < tiles.size())) &&
                      (!insertedIndex || (*insertedIndex >= 0 && *insertedIndex < orderCount));
    if (!fits || last.position != tiles.size() - 1 || last.isStack() || last.expandedGroupID) {
        displayItems.reset();
        return;
    }
    const QList<Asset>* order = last.order;
    if (removedIndex && !insertedIndex)
        tiles.removeLast();
    else if (insertedIndex && !removedIndex)
        tiles.append(DisplayItem::plain(*order, tiles.size()));
    if (tiles.size() != orderCount)
        displayItems.reset();
}

namespace DisplayProjection {
namespace {

// The first burst of each id.
QHash<QString, const BurstGroup*> burstsByID(const QList<BurstGroup>& groups)
{
    QHash<QString, const BurstGroup*> map;
    map.reserve(groups.size());
    for (const BurstGroup& group : groups)
        if (!map.contains(group.id))
            map.insert(group.id, &group);
    return map;
}

QList<DisplayItem> plainTiles(const QList<Asset>& order)
{
    QList<DisplayItem> tiles;
    tiles.reserve(order.size());
    for (qsizetype position = 0; position < order.size(); ++position)
        tiles.append(DisplayItem::plain(order, position));
    return tiles;
}

} // namespace

OrderIndex orderIndex(const QList<Asset>& order)
{
    OrderIndex map;
    map.reserve(order.size());
    for (const Asset& asset : order)
        map.append(asset.id);
    return map;
}

bool tilesMatchOrder(bool stackBursts, const QList<BurstGroup>& groups, bool showScenes)
{
    return !showScenes && (!stackBursts || groups.isEmpty());
}

QList<StackedSlot> stackedSlots(const OrderIndex& orderIndexByID, const QList<BurstGroup>& groups,
                                const QSet<QString>& expanded)
{
    struct Burst {
        int count = 0;
        std::optional<int> keeperPosition;
        int firstOwned = -1;
        int representative = -1;
        bool expanded = false;
    };
    std::vector<Burst> bursts(static_cast<size_t>(groups.size()));
    // Position to index in `groups`, -1 where no burst owns it.
    std::vector<int> ownerOfPosition(static_cast<size_t>(orderIndexByID.size()), -1);
    std::vector<int> positions; // one burst's, reused from burst to burst
    // Finding a member hashes its id, whose text lies apart from the burst: fetched a burst ahead.
    constexpr qsizetype idsAhead = 2;
    for (qsizetype g = 0; g < groups.size(); ++g) {
        if (g + idsAhead < groups.size())
            for (const QString& id : groups.at(g + idsAhead).assetIDs)
                __builtin_prefetch(id.constData());
        const BurstGroup& group = groups.at(g);
        positions.clear();
        for (const QString& id : group.assetIDs) {
            const auto hit = orderIndexByID.constFind(id);
            if (hit != orderIndexByID.cend())
                positions.push_back(hit.value());
        }
        if (positions.size() < 2)
            continue; // one visible frame stays a plain tile
        Burst& burst = bursts[static_cast<size_t>(g)];
        burst.count = static_cast<int>(positions.size());
        if (group.keeperID) {
            const auto keeper = orderIndexByID.constFind(*group.keeperID);
            if (keeper != orderIndexByID.cend())
                burst.keeperPosition = keeper.value();
        }
        burst.expanded = !expanded.isEmpty() && expanded.contains(group.id);
        for (int position : positions) {
            if (position < 0)
                continue;
            if (static_cast<size_t>(position) >= ownerOfPosition.size())
                ownerOfPosition.resize(static_cast<size_t>(position) + 1, -1);
            ownerOfPosition[static_cast<size_t>(position)] = static_cast<int>(g); // a later burst takes over
        }
    }
    qsizetype ownedCount = 0;
    for (size_t position = 0; position < ownerOfPosition.size(); ++position) {
        if (const int g = ownerOfPosition[position]; g >= 0) {
            Burst& burst = bursts[static_cast<size_t>(g)];
            if (burst.firstOwned < 0)
                burst.firstOwned = static_cast<int>(position);
            ++ownedCount;
        }
    }
    // The keeper stands for the burst while it is visible and the burst owns its place; else the
    // member that comes first in the visible order.
    for (size_t g = 0; g < bursts.size(); ++g) {
        Burst& burst = bursts[g];
        burst.representative = burst.firstOwned;
        if (const std::optional<int> keeper = burst.keeperPosition;
            keeper && *keeper >= 0 && static_cast<size_t>(*keeper) < ownerOfPosition.size() &&
            ownerOfPosition[static_cast<size_t>(*keeper)] == static_cast<int>(g))
            burst.representative = *keeper;
    }

    // Walking the positions in order gives the plan sorted by position, each position once.
    QList<StackedSlot> plan;
    plan.reserve(ownedCount);
    for (size_t position = 0; position < ownerOfPosition.size(); ++position) {
        const int g = ownerOfPosition[position];
        if (g < 0)
            continue;
        const Burst& burst = bursts[static_cast<size_t>(g)];
        const int slot = static_cast<int>(position);
        const StackedSlot::Kind kind = burst.expanded                 ? StackedSlot::Kind::expandedFrame
                                       : slot == burst.representative ? StackedSlot::Kind::representative
                                                                      : StackedSlot::Kind::foldedAway;
        plan.append(StackedSlot{slot, groups.at(g).id, burst.count, kind});
    }
    return plan;
}

Projection stackedProjection(const QList<Asset>& order, const QList<StackedSlot>& plan,
                             const QList<BurstGroup>& groups, const OrderIndex& orderIndexByID)
{
    const QHash<QString, const BurstGroup*> byID = burstsByID(groups);
    Projection out;
    // Exactly the tiles there will be: a large list reserved beyond its use is memory the
    // allocator hands out fresh, and fresh pages cost more to touch than the copies themselves.
    qsizetype foldedAway = 0;
    for (const StackedSlot& slot : plan)
        if (slot.kind == StackedSlot::Kind::foldedAway && slot.slot >= 0 && slot.slot < order.size())
            ++foldedAway;
    out.tiles.reserve(order.size() - foldedAway);
    out.tileOfPosition.assign(static_cast<size_t>(order.size()), -1);
    qsizetype cursor = 0;
    const auto emitPlain = [&](qsizetype until) {
        for (; cursor < until; ++cursor) {
            out.tileOfPosition[static_cast<size_t>(cursor)] = static_cast<int>(out.tiles.size());
            out.tiles.append(DisplayItem::plain(order, cursor));
        }
    };
    for (const StackedSlot& slot : plan) {
        if (slot.slot < cursor || slot.slot >= order.size())
            continue; // a plan made for another order; never the case for our own plans
        emitPlain(slot.slot);
        const int tile = static_cast<int>(out.tiles.size());
        switch (slot.kind) {
        case StackedSlot::Kind::representative: {
            out.tiles.append(
                DisplayItem{&order, slot.slot, slot.groupID, slot.count, std::nullopt, std::nullopt});
            out.tileOfPosition[static_cast<size_t>(slot.slot)] = tile;
            if (const auto group = byID.constFind(slot.groupID); group != byID.cend()) {
                for (const QString& id : group.value()->assetIDs) {
                    const auto position = orderIndexByID.constFind(id);
                    if (position != orderIndexByID.cend() && position.value() >= 0 &&
                        position.value() < order.size())
                        out.tileOfPosition[static_cast<size_t>(position.value())] = tile;
                }
            }
            break;
        }
        case StackedSlot::Kind::expandedFrame:
            out.tiles.append(
                DisplayItem{&order, slot.slot, std::nullopt, std::nullopt, slot.groupID, slot.count});
            out.tileOfPosition[static_cast<size_t>(slot.slot)] = tile;
            break;
        case StackedSlot::Kind::foldedAway:
            break;
        }
        cursor = slot.slot + 1;
    }
    emitPlain(order.size());
    return out;
}

QList<DisplayItem> displayItems(const QList<Asset>& order, const QList<BurstGroup>& groups, bool stackBursts,
                                const QSet<QString>& expanded)
{
    if (!stackBursts || groups.isEmpty())
        return plainTiles(order);
    const OrderIndex index = orderIndex(order);
    const QList<StackedSlot> plan = stackedSlots(index, groups, expanded);
    if (plan.isEmpty())
        return plainTiles(order);
    return stackedProjection(order, plan, groups, index).tiles;
}

OrderIndex displayIndex(const QList<DisplayItem>& tiles, const QList<BurstGroup>& groups,
                        const OrderIndex& orderIndexByID, bool stacking)
{
    OrderIndex map;
    map.reserve(tiles.size());
    if (!stacking) {
        for (qsizetype i = 0; i < tiles.size(); ++i)
            map.insert(tiles.at(i).asset().id, static_cast<int>(i));
        return map;
    }
    const QHash<QString, const BurstGroup*> byID = burstsByID(groups);
    for (qsizetype i = 0; i < tiles.size(); ++i) {
        const DisplayItem& tile = tiles.at(i);
        if (tile.stackGroupID) {
            if (const auto group = byID.constFind(*tile.stackGroupID); group != byID.cend()) {
                for (const QString& id : group.value()->assetIDs)
                    if (orderIndexByID.contains(id))
                        map.insert(id, static_cast<int>(i));
                continue;
            }
        }
        map.insert(tile.asset().id, static_cast<int>(i));
    }
    return map;
}

bool itemRepresents(const DisplayItem& item, const QList<BurstGroup>& groups, const QString& assetID)
{
    if (item.asset().id == assetID)
        return true;
    if (!item.stackGroupID)
        return false;
    for (const BurstGroup& group : groups)
        if (group.id == *item.stackGroupID)
            return group.assetIDs.contains(assetID);
    return false;
}

} // namespace DisplayProjection
} // namespace tarvo
