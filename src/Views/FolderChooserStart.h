#pragma once
// Where the folder chooser starts: beside the folder opened last (in its parent, so the next card
// or shoot is one click away), else in the user's pictures folder, else in the home folder; never
// in whatever folder the program happened to be started from.

#include <QString>

#include <chrono>
#include <optional>

namespace tarvo {

class AppState;

namespace FolderChooserStart {

// The folder opened last: the one open now, else the newest of the recent folders.
std::optional<QString> lastOpenedFolder(const AppState& state);

// The parent of `lastOpened` when it is a folder now, else the pictures folder of the user's
// folders (XDG) when it exists, else the home folder. The parent may lie on a volume that stopped
// answering: it counts as gone unless it answers within `patience`.
QString folder(const std::optional<QString>& lastOpened,
               std::chrono::milliseconds patience = std::chrono::milliseconds(300));

// For the chooser of `state`'s window.
inline QString folder(const AppState& state)
{
    return folder(lastOpenedFolder(state));
}

} // namespace FolderChooserStart

} // namespace tarvo
