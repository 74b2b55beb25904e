#pragma once
// The folder chooser of the open screen and of File ▸ Open Folder…: directories only, one at a
// time, confirmed with "Open". Modal; returns the chosen folder, or nothing when cancelled. It
// checks nothing about the folder: opening it is the central state's business. Beside it, a chooser
// of one file (the relink sheet's) and the save panel for a JSON file.
//
// The choosers are the desktop's own, through its file-chooser portal, wherever it runs: that
// dialog lives in another process, so a drive that stopped answering cannot freeze the window
// through it. Elsewhere Qt's own dialog serves, kept off what it need not read on slow drives
// (custom folder icons, link targets) and never destroyed while the process runs, because its
// destruction waits for a look-up that a hung drive holds.

#include <QDBusConnection>
#include <QString>

#include <optional>

class QWidget;

namespace tarvo {

// It starts in `startFolder` (FolderChooserStart), or where the desktop's panel likes when empty.
std::optional<QString> chooseFolderWithPanel(QWidget* parent, const QString& startFolder = {});
// The same panel with another confirm button and message (the copy destination of an export).
std::optional<QString> chooseFolderWithLabels(QWidget* parent, const QString& acceptLabel,
                                              const QString& message, const QString& startFolder = {});
// One existing file, any type (whoever asked judges what it can use), with the given confirm button
// and message; nothing when cancelled.
std::optional<QString> chooseFileWithLabels(QWidget* parent, const QString& acceptLabel,
                                            const QString& message);
// A save panel for one JSON file, proposing `suggestedName`; the desktop's panel asks before
// replacing an existing file. Nothing when cancelled.
std::optional<QString> chooseJSONFileToSave(QWidget* parent, const QString& suggestedName,
                                            const QString& acceptLabel, const QString& title);

// The bus whose portal the choosers ask; none for the session bus.
void useFileChooserBusForTesting(std::optional<QDBusConnection> bus);

} // namespace tarvo
