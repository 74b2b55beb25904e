// Scene sections: runs of photos taken without a pause longer than ten minutes, scenes in
// capture-time order whatever the sort, the tiles of a section in their display order.

#include "State/SceneSections.h"

#include "Indexer/Grouping.h"

#include <QHash>

namespace tarvo::SceneSections {

// Scenes are cut from `order`, while the tiles and their sequence come from `items`, so a filtered
// or re-sorted grid changes what a section holds but not where scenes begin and end.
QList<DisplaySection> displaySections(const QList<Asset>& order, const QList<DisplayItem>& items)
{
    if (order.isEmpty() || items.isEmpty())
        return {};
    const QList<Scene> scenes = Grouping::groupScenes(order, Grouping::sceneGapMinutes);
    if (scenes.isEmpty())
        return {};
    QHash<QString, int> sceneOf;
    sceneOf.reserve(order.size());
    for (int scene = 0; scene < scenes.size(); ++scene)
        for (const QString& id : scenes.at(scene).assetIDs)
            sceneOf.insert(id, scene);
    // A stack tile goes with its representative's scene, wherever its folded members belong.
    QList<QList<DisplayItem>> buckets(scenes.size());
    // Appending in `items` order keeps the display order within each bucket. A tile whose id is in
    // no scene is dropped.
    for (const DisplayItem& tile : items) {
        const auto found = sceneOf.constFind(tile.asset().id);
        if (found != sceneOf.cend())
            buckets[found.value()].append(tile);
    }
    QList<DisplaySection> sections;
    for (int scene = 0; scene < scenes.size(); ++scene) {
        // Skipping scenes without a tile guarantees that every returned section has a first item,
        // which sceneJumpAssetID reads unchecked.
        if (buckets.at(scene).isEmpty())
            continue;
        const Scene& source = scenes.at(scene);
        sections.append(DisplaySection{source.id, source.start, source.end, std::move(buckets[scene])});
    }
    return sections;
}

QList<DisplayItem> sceneOrderedItems(const QList<Asset>& order, QList<DisplayItem> items)
{
    // Tiles that belong to no scene are missing from the result, so it can be shorter than
    // `items`.
    const QList<DisplaySection> sections = displaySections(order, items);
    if (sections.isEmpty())
        return items;
    QList<DisplayItem> ordered;
    ordered.reserve(items.size());
    for (const DisplaySection& section : sections)
        ordered.append(section.items);
    return ordered;
}

std::optional<QString> sceneJumpAssetID(const QList<Asset>& order, const QList<DisplayItem>& items,
                                        const std::optional<QString>& currentID, int delta)
{
    if (delta == 0)
        return std::nullopt;
    const QList<DisplaySection> sections = displaySections(order, items);
    if (sections.isEmpty())
        return std::nullopt;
    const qsizetype count = sections.size();
    std::optional<qsizetype> current;
    // An id that no tile carries leaves `current` unset, and the jump then counts from the ends as
    // if nothing were current.
    if (currentID) {
        for (qsizetype section = 0; section < count && !current; ++section)
            for (const DisplayItem& tile : sections.at(section).items)
                if (tile.asset().id == *currentID) {
                    current = section;
                    break;
                }
    }
    qsizetype target = 0;
    if (current) {
        const DisplaySection& here = sections.at(*current);
        // Backwards from inside a scene first returns to that scene's start.
        if (delta < 0 && here.items.first().asset().id != *currentID)
            return here.items.first().asset().id;
        // Reached going forwards, or backwards from a scene's first tile: from section 2, a delta
        // of -1 gives 1.
        target = *current + delta;
    } else {
        // Without a current scene, 1 lands on the first section and -1 on the last: with five
        // sections, 5 - 1 = 4.
        target = delta > 0 ? delta - 1 : count + delta;
    }
    // Jumps past either end give no answer; they neither wrap nor stop at the last scene.
    if (target < 0 || target >= count)
        return std::nullopt;
    return sections.at(target).items.first().asset().id;
}

} // namespace tarvo::SceneSections
