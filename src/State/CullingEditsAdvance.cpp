// Cursor and order after a culling edit. The order on screen must show the new values (photos
// that no longer pass leave it, photos that now pass enter it), and the cursor must land where a
// photographer culling at speed expects it: on the photo they were judging, or with auto-advance
// on the next one, a collapsed burst counting as one photo.

#include "Platform/PerfSignpost.h"
#include "State/AppState.h"
#include "State/CullingEdits.h"

#include <algorithm>

namespace tarvo {

// After an edit aimed at one photo, already stored in assets(): the order follows it, and the
// cursor stays on its photo or, with auto-advance, moves to the next tile (a collapsed burst
// counting once). Nothing moves the cursor during a compare.
void CullingEdits::finishEdit(const QString& id, bool advance)
{
    PerfSignpost::Scope signpost("culling.edit-apply");
    const std::optional<Asset> cursor = state_.selected();
    const std::optional<QString> notedID = cursor ? std::optional<QString>(cursor->id) : std::nullopt;
    const std::optional<int> notedIndex = state_.selectionIndex();

    state_.updateOrderForSingleTarvoEdit(id);
    if (state_.compare())
        return;
    if (!state_.autoAdvance() || !advance || !state_.orderIndexByID().contains(id)) {
        // A photo the filter now hides leaves the cursor at its place: the next photo comes
        // under it without a further step.
        reanchor(notedID);
        return;
    }

    const bool stacking = state_.stackBursts() && !state_.groups().isEmpty();
    if (stacking && state_.applied().inputs.sort.key == SortKey::filename && notedID) {
        // The tile that holds the cursor's photo: its own, or its collapsed burst's.
        if (const std::optional<int> tile = state_.navigation().tileHolding(*notedID)) {
            const QList<DisplayItem>& tiles = state_.displayItems();
            state_.navigation().select(
                tiles.at(std::min(*tile + 1, static_cast<int>(tiles.size()) - 1)).asset().id);
            return;
        }
    }

    const QList<Asset>& items = state_.applied().items;
    const int count = static_cast<int>(items.size());
    const int target = std::min(notedIndex ? *notedIndex + 1 : 0, count - 1);
    if (stacking && target >= 0 && target < count) {
        const QList<DisplayItem>& tiles = state_.displayItems();
        const OrderIndex& tileOf = state_.displayIndexByAssetID();
        int tile = tileOf.value(items.at(target).id, -1);
        if (tile >= 0 && tile < tiles.size()) {
            // Under a sort by capture time or rating a burst's frames may follow one another, so
            // the next position can fold back into the stack just judged: walk on to the first
            // position shown by another tile, or stay when there is none.
            const int heldTile = notedID ? tileOf.value(*notedID, -1) : -1;
            for (int position = target + 1; tile == heldTile && position < count; ++position) {
                const int next = tileOf.value(items.at(position).id, -1);
                if (next != heldTile && next >= 0 && next < tiles.size())
                    tile = next;
            }
            state_.navigation().select(tiles.at(tile).asset().id);
            return;
        }
    }
    state_.setSelectionIndex(target);
}

// The cursor back on the photo when the order shows it, else kept at its position, clamped.
void CullingEdits::reanchor(const std::optional<QString>& id)
{
    if (id) {
        const OrderIndex& index = state_.orderIndexByID();
        if (const auto found = index.constFind(*id); found != index.cend()) {
            state_.setSelectionIndex(found.value());
            return;
        }
    }
    if (state_.applied().items.isEmpty()) {
        state_.setSelectionIndex(std::nullopt);
        return;
    }
    if (!state_.selectionIndex())
        return;
    state_.setSelectionIndex(
        std::min(*state_.selectionIndex(), static_cast<int>(state_.applied().items.size()) - 1));
}

} // namespace tarvo
