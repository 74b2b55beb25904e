#pragma once
// Where the keyboard is while a shoot is shown: on the view in front (the grid, the loupe's photo
// or the active compare pane), or in the search bar while it is shown. The toolbar's buttons and
// the other chrome never hold it: a widget the window's focus chain handed the keyboard to (when
// the window opened, a sheet closed, or the focused widget went away) gives it back at once, and
// Tab in the search bar cycles among the bar's own fields. Were a button left holding it, keys the
// culling table lets pass (Space in the grid) would press it behind the grid's back.
//
// A control the user clicked outside the workspace (a banner's button) keeps the keyboard, and
// nothing is moved while a sheet, a menu or another window has it.
//
// The loupe's photo may come after the loupe itself (the loupe shows none while no photo is under
// the cursor): the keyboard waits on the loupe meanwhile and moves on to the photo once it shows.

#include "Views/NextTurnUpdate.h"

#include <QObject>

class QWidget;

namespace tarvo {

class RootView;

class WorkspaceKeyboardFocus final : public QObject {
    Q_OBJECT
public:
    // Watches the root view's state and the application's focus for the life of the root view.
    explicit WorkspaceKeyboardFocus(RootView& root);

    // The widget that should hold the keyboard now; none while no shoot is shown.
    QWidget* home() const;
    // Gives the keyboard to `home()` unless it already is there or is somewhere it may stay.
    void settle();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool keepsKeyboard(const QWidget* focus) const;

    RootView& m_root;
    NextTurnUpdate m_settle;
};

} // namespace tarvo
