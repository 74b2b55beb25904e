// Scene sections: runs of photos taken without a pause longer than ten minutes. With scenes
// shown the grid puts each scene's tiles under a header, scenes in capture-time order whatever
// the sort, the tiles of a section in their display order. The scene keys jump between scenes
// whether or not the sections are shown.

#include "Localization/L10n.h"
#include "State/AppState.h"
#include "State/DisplaySection.h"
#include "State/SceneSections.h"

namespace tarvo {

// The grid's sections while scenes are shown; none otherwise.
QList<DisplaySection> AppState::displaySections()
{
    if (!showScenes_)
        return {};
    return SceneSections::displaySections(order_.applied().items, displayItems());
}

// "]" and "[": the first photo of the next scene, or back to the start of this one.
void AppState::jumpToScene(int delta)
{
    std::optional<QString> currentID;
    if (const std::optional<Asset> cursor = selected()) {
        // The tile that shows the cursor photo: for a folded member, its stack's representative.
        const QList<DisplayItem>& tiles = displayItems();
        const OrderIndex& tileOf = displayIndexByAssetID();
        const int tile = tileOf.value(cursor->id, -1);
        currentID = tile >= 0 && tile < tiles.size() ? tiles.at(tile).asset().id : cursor->id;
    }
    const std::optional<QString> target =
        SceneSections::sceneJumpAssetID(order_.applied().items, displayItems(), currentID, delta);
    if (!target)
        return;
    navigation_.noteGridInput(*target, QStringLiteral("key|scene"));
    navigation_.select(*target);
}

} // namespace tarvo
