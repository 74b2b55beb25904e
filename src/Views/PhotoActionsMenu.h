#pragma once
// The actions that can be taken on one photo: flag it, rate it, label it, open it in the loupe,
// compare the selection, hand photos to the studio application, show its file in the file manager
// and copy its file name or path. The same items serve the grid tile's context menu (the tile's
// photo; a stack's representative) and the menu bar's Photo menu (the cursor photo, none when
// nothing is selected).
//
// Which items are enabled is decided when the items are built; every item asks for its photo
// again when it is chosen and acts on that one, so a choice made after the selection changed acts
// on the photo named now. No item marks the photo's current rating, flag or label, and nothing here
// moves, renames or deletes a file. The keys in brackets in the titles are text only: the keyboard
// monitor handles the keys.

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QAction;
class QMenu;
class QWidget;

namespace tarvo {

class AppState;

namespace PhotoActionsMenu {

// The photo the items act on, asked again whenever an item runs.
using AssetIDSource = std::function<std::optional<QString>()>;
// Opens a web page; the desktop's browser by default.
using OpenURL = std::function<void(const QUrl&)>;

// Adds the items to `menu`, before `before` when given (else at the end); returns the actions
// added, in order, submenus' actions included.
QList<QAction*> addItems(QMenu& menu, const AssetIDSource& assetID, AppState& appState,
                         QAction* before = nullptr, const OpenURL& openURL = {});

// The menu bar's Photo menu: the items for the cursor photo ahead of whatever the menu already
// holds, rebuilt each time the menu is about to show.
void installCursorPhotoItems(QMenu& menu, AppState& appState, const OpenURL& openURL = {});

// A context menu of the items for one photo, deleted once closed.
QMenu* contextMenu(const AssetIDSource& assetID, AppState& appState, QWidget* parent,
                   const OpenURL& openURL = {});

// "★★★   3".
QString starRowTitle(int stars);

} // namespace PhotoActionsMenu

} // namespace tarvo
