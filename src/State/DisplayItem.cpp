#include "State/DisplayItem.h"

#include <algorithm>
#include <span>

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

namespace {

// Which burst owns each position of the order and what it shows there: what the plan and the
// tiles are both made from, so that they cannot disagree.
struct Ownership {
    struct Burst {
        int count = 0;
        std::optional<int> keeperPosition;
        int firstOwned = -1;
        int representative = -1;
        bool expanded = false;
        size_t firstMember = 0; // its members' positions in `memberPositions`
    };
    std::vector<Burst> bursts;        // by index in the groups; count 0 for no stack
    std::vector<int> ownerOfPosition; // index in the groups, -1 where no burst owns it
    std::vector<int> memberPositions; // each stacking burst's visible members, burst by burst
    qsizetype ownedCount = 0;

    // The positions of burst g's visible members, in the burst's own order.
    std::span<const int> membersOf(size_t g) const
    {
        return {memberPositions.data() + bursts[g].firstMember, static_cast<size_t>(bursts[g].count)};
    }

    StackedSlot::Kind kindAt(size_t position, int g) const
    {
        const Burst& burst = bursts[static_cast<size_t>(g)];
        return burst.expanded                                       ? StackedSlot::Kind::expandedFrame
               : static_cast<int>(position) == burst.representative ? StackedSlot::Kind::representative
                                                                    : StackedSlot::Kind::foldedAway;
    }
};

// A burst with fewer than two members in the order forms no stack; where bursts overlap, the
// later one owns the position.
Ownership ownership(const OrderIndex& orderIndexByID, const QList<BurstGroup>& groups,
                    const QSet<QString>& expanded)
{
    Ownership out;
    out.bursts.resize(static_cast<size_t>(groups.size()));
    out.ownerOfPosition.assign(static_cast<size_t>(orderIndexByID.size()), -1);
    std::vector<int>& positions = out.memberPositions;
    // Finding a member hashes its id, whose text lies apart from the burst: fetched a burst ahead.
    constexpr qsizetype idsAhead = 2;
    for (qsizetype g = 0; g < groups.size(); ++g) {
        if (g + idsAhead < groups.size())
            for (const QString& id : groups.at(g + idsAhead).assetIDs)
                __builtin_prefetch(id.constData());
        const BurstGroup& group = groups.at(g);
        const size_t first = positions.size();
        for (const QString& id : group.assetIDs) {
            const auto hit = orderIndexByID.constFind(id);
            if (hit != orderIndexByID.cend() && hit.value() >= 0)
                positions.push_back(hit.value());
        }
        if (positions.size() - first < 2) {
            positions.resize(first); // one visible frame stays a plain tile
            continue;
        }
        Ownership::Burst& burst = out.bursts[static_cast<size_t>(g)];
        burst.count = static_cast<int>(positions.size() - first);
        burst.firstMember = first;
        if (group.keeperID) {
            const auto keeper = orderIndexByID.constFind(*group.keeperID);
            if (keeper != orderIndexByID.cend())
                burst.keeperPosition = keeper.value();
        }
        burst.expanded = !expanded.isEmpty() && expanded.contains(group.id);
        for (size_t m = first; m < positions.size(); ++m) {
            const auto position = static_cast<size_t>(positions[m]);
            if (position >= out.ownerOfPosition.size())
                out.ownerOfPosition.resize(position + 1, -1);
            out.ownerOfPosition[position] = static_cast<int>(g); // a later burst takes over
        }
    }
    for (size_t position = 0; position < out.ownerOfPosition.size(); ++position) {
        if (const int g = out.ownerOfPosition[position]; g >= 0) {
            Ownership::Burst& burst = out.bursts[static_cast<size_t>(g)];
            if (burst.firstOwned < 0)
                burst.firstOwned = static_cast<int>(position);
            ++out.ownedCount;
        }
    }
    // The keeper stands for the burst while it is visible and the burst owns its place; else the
    // member that comes first in the visible order.
    for (size_t g = 0; g < out.bursts.size(); ++g) {
        Ownership::Burst& burst = out.bursts[g];
        burst.representative = burst.firstOwned;
        if (const std::optional<int> keeper = burst.keeperPosition;
            keeper && *keeper >= 0 && static_cast<size_t>(*keeper) < out.ownerOfPosition.size() &&
            out.ownerOfPosition[static_cast<size_t>(*keeper)] == static_cast<int>(g))
            burst.representative = *keeper;
    }
    return out;
}

} // namespace

QList<StackedSlot> stackedSlots(const OrderIndex& orderIndexByID, const QList<BurstGroup>& groups,
                                const QSet<QString>& expanded)
{
    const Ownership owned = ownership(orderIndexByID, groups, expanded);
    // Walking the positions in order gives the plan sorted by position, each position once.
    QList<StackedSlot> plan;
    plan.reserve(owned.ownedCount);
    for (size_t position = 0; position < owned.ownerOfPosition.size(); ++position) {
        const int g = owned.ownerOfPosition[position];
        if (g < 0)
            continue;
        plan.append(StackedSlot{static_cast<int>(position), groups.at(g).id,
                                owned.bursts[static_cast<size_t>(g)].count, owned.kindAt(position, g)});
    }
    return plan;
}

std::optional<Projection> stackedProjection(const QList<Asset>& order, const OrderIndex& orderIndexByID,
                                            const QList<BurstGroup>& groups, const QSet<QString>& expanded)
{
    const Ownership owned = ownership(orderIndexByID, groups, expanded);
    if (owned.ownedCount == 0)
        return std::nullopt;
    const size_t count = std::min(owned.ownerOfPosition.size(), static_cast<size_t>(order.size()));
    qsizetype foldedAway = 0;
    for (size_t position = 0; position < count; ++position)
        if (const int g = owned.ownerOfPosition[position];
            g >= 0 && owned.kindAt(position, g) == StackedSlot::Kind::foldedAway)
            ++foldedAway;
    Projection out;
    // Exactly the tiles there will be: a large list reserved beyond its use is memory the
    // allocator hands out fresh, and fresh pages cost more to touch than the tiles themselves.
    out.tiles.reserve(order.size() - foldedAway);
    out.tileOfPosition.assign(static_cast<size_t>(order.size()), -1);
    for (size_t position = 0; position < static_cast<size_t>(order.size()); ++position) {
        const auto at = static_cast<qsizetype>(position);
        const int tile = static_cast<int>(out.tiles.size());
        const int g = position < count ? owned.ownerOfPosition[position] : -1;
        if (g < 0) {
            out.tileOfPosition[position] = tile;
            out.tiles.append(DisplayItem::plain(order, at));
            continue;
        }
        const int members = owned.bursts[static_cast<size_t>(g)].count;
        switch (owned.kindAt(position, g)) {
        case StackedSlot::Kind::representative:
            out.tiles.append(DisplayItem{&order, at, groups.at(g).id, members, std::nullopt, std::nullopt});
            // Every visible member points at the stack tile, also one a later burst owns; the
            // later tile then takes it back.
            for (const int member : owned.membersOf(static_cast<size_t>(g)))
                if (member < order.size())
                    out.tileOfPosition[static_cast<size_t>(member)] = tile;
            out.tileOfPosition[position] = tile;
            break;
        case StackedSlot::Kind::expandedFrame:
            out.tiles.append(DisplayItem{&order, at, std::nullopt, std::nullopt, groups.at(g).id, members});
            out.tileOfPosition[position] = tile;
            break;
        case StackedSlot::Kind::foldedAway:
            break;
        }
    }
    return out;
}

QList<DisplayItem> displayItems(const QList<Asset>& order, const QList<BurstGroup>& groups, bool stackBursts,
                                const QSet<QString>& expanded)
{
    if (!stackBursts || groups.isEmpty())
        return plainTiles(order);
    std::optional<Projection> projection = stackedProjection(order, orderIndex(order), groups, expanded);
    if (!projection)
        return plainTiles(order);
    return std::move(projection->tiles);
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
