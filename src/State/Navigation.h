#pragma once
// Cursor navigation and the multi-selection: what the arrows, Tab, Home and End, Shift and Ctrl
// with the arrows or a click, select-all and Escape do to the cursor, the selection and its
// anchor. Everything works on the visible order and its tiles; with bursts stacked the cursor
// steps from tile to tile, so a collapsed burst counts once. Nothing wraps around.
//
// The cursor and the selection themselves are the central state's published properties; this
// part keeps what steers them: the selection's anchor, the photo the cursor was last on, whether
// the selection collapses to the cursor when it moves, and the latest selection input's origin.
//
// GUI thread only.

#include "State/SelectionOrigin.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

namespace tarvo {

class AppState;
struct DisplayItem;
class InteractionMonitor;
struct DisplayPosition;

class Navigation final {
public:
    // `interactionMonitor` hears of every change of the selection, so background work backs off.
    Navigation(AppState& state, InteractionMonitor& interactionMonitor);
    Navigation(const Navigation&) = delete;
    Navigation& operator=(const Navigation&) = delete;

    // ------------------------ moving the cursor
    // Called by the grid, the loupe and the keyboard. No move wraps around at either end; with
    // bursts stacked the cursor moves tile by tile, a stack counting once.
    void select(const QString& id, SelectionOrigin origin = SelectionOrigin::other);
    void selectClicked(const QString& id);
    void move(int delta);
    void moveByRow(int rows);
    void advanceToUndecided(bool forward);
    void selectFirstShown();
    void selectLastShown();
    // The first tile that shows the photo or stands for it.
    std::optional<int> tileHolding(const QString& assetID);

    // ------------------------ the multi-selection
    void extendSelection(int delta);
    void extendSelectionByRow(int rows);
    void extendSelectionToID(const QString& id, SelectionOrigin origin = SelectionOrigin::other);
    void toggleSelection(const QString& id, SelectionOrigin origin = SelectionOrigin::other);
    void selectAllShown();
    void clearMultiSelection();
    bool isDisplayItemActive(const DisplayItem& item);
    bool isDisplayItemSelected(const DisplayItem& item) const;
    int shownSelectedCount();
    std::optional<DisplayPosition> displayPosition();

    // ------------------------ where the input came from
    // The latest selection input that named its origin; the grid follows a cursor it did not
    // move itself.
    const SelectionInput& selectionInput() const { return selectionInput_; }
    void noteSelectionOrigin(SelectionOrigin origin);
    void noteGridInput(const QString& id, const QString& detail) const;

    // ------------------------ the anchor and the remembered cursor
    // The fixed end of a range the selection extends over.
    const std::optional<QString>& selectionAnchorID() const { return selectionAnchorID_; }
    void setSelectionAnchorID(std::optional<QString> id) { selectionAnchorID_ = std::move(id); }
    // The photo the cursor was last on, where it goes back to once that photo is shown again.
    const std::optional<QString>& lastSelectedID() const { return lastSelectedID_; }
    void setLastSelectedID(std::optional<QString> id) { lastSelectedID_ = std::move(id); }

    // ------------------------ keeping the selection when the cursor moves
    // Operations that move the cursor while keeping a multi-selection, or that restore a cursor
    // themselves, hold one of these around their assignment; it gives back what was held before,
    // so an operation that already holds the suppression keeps holding it afterwards.
    class CollapseSuppression final {
    public:
        explicit CollapseSuppression(Navigation& navigation)
            : navigation_(navigation),
              wasSuppressing_(std::exchange(navigation.suppressSelectionCollapse_, true))
        {
        }
        ~CollapseSuppression() { navigation_.suppressSelectionCollapse_ = wasSuppressing_; }
        CollapseSuppression(const CollapseSuppression&) = delete;
        CollapseSuppression& operator=(const CollapseSuppression&) = delete;

    private:
        Navigation& navigation_;
        const bool wasSuppressing_;
    };
    bool isSelectionCollapseSuppressed() const { return suppressSelectionCollapse_; }

private:
    void moveBy(std::int64_t delta);
    void extendSelectionBy(std::int64_t delta);
    void extendSelectionToPhoto(const QString& targetID);

    AppState& state_;
    InteractionMonitor& interactionMonitor_;
    std::optional<QString> selectionAnchorID_;
    bool suppressSelectionCollapse_ = false;
    std::optional<QString> lastSelectedID_;
    SelectionInput selectionInput_;
};

} // namespace tarvo
