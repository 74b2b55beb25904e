// Revealing a photo's file and copying its name or path. The reveal goes to the desktop's file
// manager over the session bus (the freedesktop FileManager1 interface, which selects the files);
// a desktop without one gets the photo's folder opened instead.

#include "State/PhotoFileActions.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

namespace tarvo::PhotoFileActions {
namespace {

void openContainingFolder(const QString& path)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

} // namespace

std::optional<QString> fileName(const std::optional<QString>& path)
{
    if (!path)
        return std::nullopt;
    const QString name = QFileInfo(*path).fileName();
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

std::optional<QString> fullPath(const std::optional<QString>& path)
{
    if (!path || path->isEmpty())
        return std::nullopt;
    return *path;
}

std::optional<QString> text(CopyKind kind, const std::optional<QString>& path)
{
    switch (kind) {
    case CopyKind::fileName:
        return fileName(path);
    case CopyKind::fullPath:
        return fullPath(path);
    }
    return std::nullopt;
}

QStringList revealSelection(const std::optional<QString>& path)
{
    if (!path)
        return {};
    return {*path};
}

void activateFileManager(const QStringList& paths)
{
    activateFileManagerOn(paths, QDBusConnection::sessionBus());
}

void activateFileManagerOn(const QStringList& paths, const QDBusConnection& bus)
{
    if (paths.isEmpty())
        return;
    if (!bus.isConnected()) {
        openContainingFolder(paths.first());
        return;
    }
    QStringList uris;
    uris.reserve(paths.size());
    for (const QString& path : paths)
        uris.append(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    // Asynchronous, so a slow or absent file manager never holds up the window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    const QString first = paths.first();
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [first](QDBusPendingCallWatcher* done) {
                         if (done->isError())
                             openContainingFolder(first);
                         done->deleteLater();
                     });
}

void revealInFinder(const std::optional<QString>& path, const RevealActivation& activate)
{
    const QStringList paths = revealSelection(path);
    if (!paths.isEmpty() && activate)
        activate(paths);
}

bool copyToPasteboard(const std::optional<QString>& text, QClipboard& pasteboard)
{
    if (!text)
        return false;
    // A fresh set of data: whatever the clipboard held before, of any type, is gone.
    pasteboard.clear();
    auto* data = new QMimeData;
    data->setText(*text);
    pasteboard.setMimeData(data);
    return true;
}

} // namespace tarvo::PhotoFileActions
