#pragma once
// What the grid shows: the visible order projected into tiles, with each burst whose frames are
// visible folded into one stack tile unless the user expanded it, and the memo that keeps the
// tiles and the two index maps between changes of their inputs.

#include "Indexer/Grouping.h"
#include "Model/Asset.h"
#include "State/OrderIndex.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace tarvo {

// One grid tile: a plain photo, the stack tile of a collapsed burst (stackGroupID and count), or
// one frame of an expanded burst (expandedGroupID and expandedCount). Never both pairs.
//
// A tile names its photo by its place in the visible order it was made from and reads the record
// there, instead of holding a copy: a shoot's tiles then cost a few bytes each, and an edit that
// changes a photo's values or moves it changes only the order. The order must outlive its tiles;
// the state's tiles read the state's own order, whose list object lives as long as the state.
struct DisplayItem {
    const QList<Asset>* order = nullptr;
    qsizetype position = 0; // in `order`; for a stack tile, the burst's representative
    std::optional<QString> stackGroupID;
    std::optional<int> count; // the burst's members in the visible order
    std::optional<QString> expandedGroupID;
    std::optional<int> expandedCount;

    static DisplayItem plain(const QList<Asset>& order, qsizetype position)
    {
        return DisplayItem{&order, position, {}, {}, {}, {}};
    }

    // The photo at the tile's place as the order holds it now; an empty record once that place
    // has left the order (a tile kept past an edit that shortened it).
    const Asset& asset() const;

    // "stack_" and the burst id for a stack tile, so it keeps its identity when its
    // representative changes; the photo's id for every other tile.
    QString id() const;
    bool isStack() const { return stackGroupID.has_value(); }

    // Tiles are equal when they show equal photos with equal stack fields, wherever they read them.
    bool operator==(const DisplayItem& other) const;
};

} // namespace tarvo

// Made of values that may be moved as bytes, so a list of tiles grows and shifts by moving memory.
Q_DECLARE_TYPEINFO(tarvo::DisplayItem, Q_RELOCATABLE_TYPE);

namespace tarvo {

// A new value for the photo at a known position of the visible order.
struct OrderSlotPatch {
    int index = 0;
    Asset asset;

    bool operator==(const OrderSlotPatch&) const = default;
};

// The memoised projection of the visible order; each value is absent until computed and valid
// for the current inputs while present.
struct DisplayPipelineMemo {
    std::optional<QList<DisplayItem>> displayItems;
    std::optional<OrderIndex> displayIndexByAssetID; // id to tile index
    std::optional<OrderIndex> orderIndexByID;        // id to position in the order

    bool isEmpty() const { return !displayItems && !displayIndexByAssetID && !orderIndexByID; }
    void forgetAll() { *this = DisplayPipelineMemo{}; }

    // After one photo was removed from and/or inserted into the order, which now holds
    // `orderCount` photos. Drops the display index; keeps the tiles only while they map one to
    // one onto the order, and drops them when the edit does not fit them. The order index is the
    // caller's to patch.
    void applyStructuralTileEdit(qsizetype orderCount, bool tilesMatchOrder, std::optional<int> removedIndex,
                                 std::optional<int> insertedIndex);

    bool operator==(const DisplayPipelineMemo&) const = default;
};

namespace DisplayProjection {

// One entry of the stacking plan: a position of the order, the burst that owns it and what the
// position becomes.
struct StackedSlot {
    enum class Kind { representative, expandedFrame, foldedAway };
    int slot = 0;
    QString groupID;
    int count = 0;
    Kind kind = Kind::representative;

    bool operator==(const StackedSlot&) const = default;
};

struct Projection {
    QList<DisplayItem> tiles;
    std::vector<int> tileOfPosition; // for every position of the order, the tile that shows it
};

OrderIndex orderIndex(const QList<Asset>& order);

// True when tile i is a plain tile of order[i] for every i.
bool tilesMatchOrder(bool stackBursts, const QList<BurstGroup>& groups, bool showScenes);

// Sorted by position, each position at most once. A burst with fewer than two members in the
// order forms no stack; where bursts overlap, the later one owns the position.
QList<StackedSlot> stackedSlots(const OrderIndex& orderIndexByID, const QList<BurstGroup>& groups,
                                const QSet<QString>& expanded);

// The tiles of the order with its bursts stacked as `stackedSlots` plans them, and the tile of
// every position; none when no burst forms a stack. The tiles read their photos from `order` (as
// do those below), which must outlive them.
std::optional<Projection> stackedProjection(const QList<Asset>& order, const OrderIndex& orderIndexByID,
                                            const QList<BurstGroup>& groups, const QSet<QString>& expanded);

// The tiles without scene sections, from explicit inputs.
QList<DisplayItem> displayItems(const QList<Asset>& order, const QList<BurstGroup>& groups, bool stackBursts,
                                const QSet<QString>& expanded);

// Identifier to tile index by walking the tiles; with stacking, every visible member of a stacked
// burst maps to its stack tile.
OrderIndex displayIndex(const QList<DisplayItem>& tiles, const QList<BurstGroup>& groups,
                        const OrderIndex& orderIndexByID, bool stacking);

// Whether the tile shows the photo or, as a stack tile, stands for it.
bool itemRepresents(const DisplayItem& item, const QList<BurstGroup>& groups, const QString& assetID);

} // namespace DisplayProjection

} // namespace tarvo
