#pragma once
// The menu bar: File (Open Folder…, Relink Missing Photo…, Export to Lightroom (XMP)…, Quit), Edit
// (Undo and Redo), the application's own Photo and Cache menus, and Help (Keyboard Shortcuts…,
// the update package's check for updates). Key equivalents use Ctrl where the desktop's
// convention has it. Most items only raise a sheet controller's flag; the rest call the central
// state or show the folder chooser. Every title but the update item's is localised.

#include <QString>

#include <functional>

class QAction;
class QObject;
class QMainWindow;
class QMenu;

namespace tarvo {

class AppState;

// What the update package contributes: its own item title, its check, and whether a check can
// start now, with a way to hear when that changes.
struct UpdateCommand {
    QString title;
    std::function<bool()> canCheck;
    std::function<void()> check;
    // Calls `changed` whenever canCheck's answer changes, for as long as `context` lives.
    std::function<void(QObject* context, std::function<void()> changed)> observeCanCheck = {};
};

struct TarvoCommands {
    QAction* openFolder = nullptr;
    QAction* relinkMissing = nullptr;
    QAction* exportXMP = nullptr;
    QAction* quit = nullptr;
    QAction* undo = nullptr;
    QAction* redo = nullptr;
    QAction* autoAdvance = nullptr;
    QAction* keyboardShortcuts = nullptr;
    QAction* checkForUpdates = nullptr;
    QMenu* photoMenu = nullptr;
    QMenu* cacheMenu = nullptr;

    // Builds the menus into the window's menu bar and keeps their enabled and checked states in
    // step with the central state.
    static TarvoCommands install(QMainWindow& window, AppState& appState, UpdateCommand update);
};

} // namespace tarvo
