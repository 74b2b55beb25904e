/*
 * Builds the menu bar in one pass and wires it in both directions: triggered actions call the
 * central state or raise a shared controller's flag, and signals from the state bring enabled and
 * checked marks back in line. The returned struct is a set of plain pointers to actions and menus
 * that Qt parents own. The handlers hold the window and the state by reference, so the state must
 * outlive the menus.
 */
#include "Views/TarvoCommands.h"

#include "Localization/L10n.h"
#include "State/AppState.h"
#include "State/ExportController.h"
#include "State/RelinkMissingController.h"
#include "State/ShortcutHelpController.h"
#include "Views/CacheMenu.h"
#include "Views/FolderChooserStart.h"
#include "Views/OpenFolderPanel.h"
#include "Views/PhotoActionsMenu.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

namespace tarvo {

namespace {

// The menu owns the action. Without keys no shortcut is set, as for the auto-advance item, which
// names its key in the title alone.
QAction* addItem(QMenu* menu, const QString& title, const QKeySequence& keys = {})
{
    QAction* action = menu->addAction(title);
    if (!keys.isEmpty())
        action->setShortcut(keys);
    return action;
}

// The photo actions for the photo under the cursor, ahead of the menu's divider.
void addPhotoActions(QMenu* menu, AppState& appState)
{
    PhotoActionsMenu::installCursorPhotoItems(*menu, appState);
}

} // namespace

TarvoCommands TarvoCommands::install(QMainWindow& window, AppState& appState, UpdateCommand update)
{
    TarvoCommands commands;
    QMenuBar* bar = window.menuBar();

    QMenu* file = bar->addMenu(L10n::tr(QStringLiteral("File"), "Menu bar"));
    commands.openFolder = addItem(file, L10n::tr(QStringLiteral("Open Folder\u2026"), "File menu"),
                                  QKeySequence(Qt::CTRL | Qt::Key_O));
    QObject::connect(commands.openFolder, &QAction::triggered, &window, [&window, &appState] {
        // The starting folder is worked out at each click, and the state is left alone when no
        // folder comes back.
        if (const std::optional<QString> folder =
                chooseFolderWithPanel(&window, FolderChooserStart::folder(appState)))
            appState.open(*folder);
    });
    commands.relinkMissing =
        addItem(file, L10n::tr(QStringLiteral("Relink Missing Photo\u2026"), "File menu"),
                QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    // Relinking needs the catalogue, which never appears later in a run that started without it.
    commands.relinkMissing->setEnabled(appState.database() != nullptr);
    QObject::connect(commands.relinkMissing, &QAction::triggered, &window,
                     [] { RelinkMissingController::shared().setIsOpen(true); });
    file->addSeparator();
    commands.exportXMP =
        addItem(file, L10n::tr(QStringLiteral("Export to Lightroom (XMP)\u2026"), "File menu"),
                QKeySequence(Qt::CTRL | Qt::Key_E));
    QObject::connect(commands.exportXMP, &QAction::triggered, &window,
                     [] { ExportController::shared().setIsOpen(true); });
    file->addSeparator();
    commands.quit =
        addItem(file, L10n::tr(QStringLiteral("Quit"), "File menu"), QKeySequence(Qt::CTRL | Qt::Key_Q));
    // A stated role spares Qt from guessing it from the title, which is translated here.
    commands.quit->setMenuRole(QAction::QuitRole);
    // Queued, so that quitting starts from the event loop after the menu has finished handling the
    // click, not from inside it.
    QObject::connect(commands.quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    QMenu* edit = bar->addMenu(L10n::tr(QStringLiteral("Edit"), "Menu bar"));
    commands.undo = addItem(edit, L10n::trf(QStringLiteral("Undo %@"), {L10n::appName()}, "Edit menu"),
                            QKeySequence(Qt::CTRL | Qt::Key_Z));
    commands.redo = addItem(edit, L10n::trf(QStringLiteral("Redo %@"), {L10n::appName()}, "Edit menu"),
                            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    // The handlers below copy these pointers. A reference to `commands` would dangle, since it is
    // a local of this call.
    QAction* undo = commands.undo;
    QAction* redo = commands.redo;
    QObject::connect(undo, &QAction::triggered, &window, [&appState] { appState.culling().undo(); });
    QObject::connect(redo, &QAction::triggered, &window, [&appState] { appState.culling().redo(); });
    // Whether a step can be replayed follows the history and whether its photos may still be edited.
    auto refreshHistory = [undo, redo, &appState] {
        undo->setEnabled(appState.culling().canUndo());
        redo->setEnabled(appState.culling().canRedo());
    };
    // Sets the first state, as the signals report later changes only.
    refreshHistory();
    // The braced list works because the five signals have the same pointer type; one with other
    // parameters needs its own connect. Both actions belong to the Edit menu, so using `undo` as
    // the context covers `redo` as well.
    for (auto signal : {&AppState::undoStackChanged, &AppState::redoStackChanged, &AppState::assetsChanged,
                        &AppState::folderChanged, &AppState::ratingsMergeFailedChanged})
        QObject::connect(&appState, signal, undo, refreshHistory);
    // Asked again just before the menu opens, which catches a change that none of the signals
    // above announced.
    QObject::connect(edit, &QMenu::aboutToShow, undo, refreshHistory);

    commands.photoMenu = bar->addMenu(L10n::tr(QStringLiteral("Photo"), "Menu bar"));
    addPhotoActions(commands.photoMenu, appState);
    // Without photo items the divider would be the first thing in the menu.
    if (!commands.photoMenu->isEmpty())
        commands.photoMenu->addSeparator();
    commands.autoAdvance =
        addItem(commands.photoMenu, L10n::tr(QStringLiteral("Auto-Advance after rating (A)"), "Photo menu"));
    commands.autoAdvance->setCheckable(true);
    commands.autoAdvance->setChecked(appState.autoAdvance());
    // Qt has already flipped the action's own mark when this runs. The handler ignores that value,
    // and the mark is set from the setting by the connection below.
    QObject::connect(commands.autoAdvance, &QAction::triggered, &window, [&appState](bool) {
        appState.toggleAutoAdvance(); // inverts the setting, whatever the toggle proposes
    });
    QAction* autoAdvance = commands.autoAdvance;
    // setChecked() emits toggled but not triggered, so writing the mark back cannot invert the
    // setting again.
    QObject::connect(&appState, &AppState::autoAdvanceChanged, autoAdvance,
                     [autoAdvance, &appState] { autoAdvance->setChecked(appState.autoAdvance()); });

    // The qualifier is needed: inside this member function a bare cacheMenu finds the struct's
    // pointer of that name, not the free function.
    commands.cacheMenu = tarvo::cacheMenu(appState, &window);
    bar->addMenu(commands.cacheMenu);

    QMenu* help = bar->addMenu(L10n::tr(QStringLiteral("Help"), "Menu bar"));
    commands.keyboardShortcuts =
        addItem(help, L10n::tr(QStringLiteral("Keyboard Shortcuts\u2026"), "Help menu"),
                QKeySequence(Qt::CTRL | Qt::Key_Slash));
    QObject::connect(commands.keyboardShortcuts, &QAction::triggered, &window,
                     [] { ShortcutHelpController::shared().setIsOpen(true); });
    help->addSeparator();
    commands.checkForUpdates = help->addAction(update.title); // the update package's own text
    QAction* checkForUpdates = commands.checkForUpdates;
    // Copied so that the refresh handler has its own function object, as `update` ends with this
    // call.
    auto canCheck = update.canCheck;
    auto refreshUpdateItem = [checkForUpdates, canCheck] {
        // An update package without canCheck leaves the item disabled.
        checkForUpdates->setEnabled(canCheck && canCheck());
    };
    refreshUpdateItem();
    // The action is the context, so observation is tied to the life of the item it refreshes.
    // Without an observer the item keeps the answer read just above.
    if (update.observeCanCheck)
        update.observeCanCheck(checkForUpdates, refreshUpdateItem);
    // Calling an empty std::function throws, hence the test inside the handler.
    QObject::connect(checkForUpdates, &QAction::triggered, &window, [check = update.check] {
        if (check)
            check();
    });
    return commands;
}

} // namespace tarvo
