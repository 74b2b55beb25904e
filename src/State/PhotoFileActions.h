#pragma once
// The two file actions of a photo's menu: showing its file in the file manager and copying its
// name or full path to the clipboard. They only read the photo's location; nothing here moves,
// renames, deletes or writes a file.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QClipboard;
class QDBusConnection;

namespace tarvo::PhotoFileActions {

enum class CopyKind { fileName, fullPath };

// The last path component, extension included; none without a path or when it is empty.
std::optional<QString> fileName(const std::optional<QString>& path);
// The absolute file-system path as it stands; none without one.
std::optional<QString> fullPath(const std::optional<QString>& path);
std::optional<QString> text(CopyKind kind, const std::optional<QString>& path);

// The files to reveal: none, or the one given.
QStringList revealSelection(const std::optional<QString>& path);

using RevealActivation = std::function<void(const QStringList& paths)>;
// Asks the desktop's file manager to show the files selected; when no file manager answers on
// the session bus, opens the folder of the first one instead. Returns at once.
void activateFileManager(const QStringList& paths);
// The same over the given bus connection.
void activateFileManagerOn(const QStringList& paths, const QDBusConnection& bus);
// Calls `activate` only when there is a file to reveal.
void revealInFinder(const std::optional<QString>& path,
                    const RevealActivation& activate = activateFileManager);

// Replaces everything on the clipboard with the text; false, and the clipboard untouched,
// without a text.
bool copyToPasteboard(const std::optional<QString>& text, QClipboard& pasteboard);

} // namespace tarvo::PhotoFileActions
