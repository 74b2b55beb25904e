#include "Views/FolderChooserStart.h"

#include "State/AppState.h"
#include "Views/FileSystemProbes.h"

#include <QDir>
#include <QFileInfo>
#include <QSemaphore>
#include <QStandardPaths>

#include <atomic>
#include <memory>

namespace tarvo::FolderChooserStart {

namespace {

// Asked on the probes' pool, so that a hung volume keeps a pool thread, not the window, waiting.
bool isFolderWithin(const QString& path, std::chrono::milliseconds patience)
{
    struct Answer {
        QSemaphore ready;
        std::atomic<bool> folder = false;
    };
    auto answer = std::make_shared<Answer>();
    FileSystemProbes::pool().start([answer, path] {
        answer->folder = QFileInfo(path).isDir();
        answer->ready.release();
    });
    return answer->ready.tryAcquire(1, int(patience.count())) && answer->folder;
}

} // namespace

std::optional<QString> lastOpenedFolder(const AppState& state)
{
    if (state.folder())
        return state.folder();
    if (!state.recentFolders().isEmpty())
        return state.recentFolders().first().url;
    return std::nullopt;
}

QString folder(const std::optional<QString>& lastOpened, std::chrono::milliseconds patience)
{
    if (lastOpened && !lastOpened->isEmpty()) {
        const QString parent = QFileInfo(QDir::cleanPath(*lastOpened)).absolutePath();
        if (isFolderWithin(parent, patience))
            return parent;
    }
    // Qt reads the pictures folder from the user's folders (user-dirs.dirs), ~/Pictures without one.
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
        return pictures;
    return QDir::homePath();
}

} // namespace tarvo::FolderChooserStart
