/*
 * Looks up whether a path exists without blocking the GUI thread, then gives the file manager
 * either the path itself or its parent, which is cut from the text alone.
 */
#include "Views/FileManagerReveal.h"

#include "State/PhotoFileActions.h"
#include "State/StateTask.h"
#include "Views/FileSystemProbes.h"

#include <QCoreApplication>

namespace tarvo::FileManagerReveal {

QString revealTarget(const QString& path, bool exists)
{
    if (exists)
        return path;
    // Trailing slashes go first, otherwise "/a/b/" would give "/a/b" instead of "/a"; a lone "/"
    // stays.
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
        trimmed.chop(1);
    const int slash = trimmed.lastIndexOf(u'/');
    // No slash (-1) or just a leading one (0) leaves nothing to cut, so "/photo" gives the root.
    if (slash <= 0)
        return QStringLiteral("/");
    return trimmed.left(slash);
}

void reveal(const QString& path)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return;
    StateTasks::whenFinished(application, FileSystemProbes::itemExists(path),
                             [path](const QFuture<bool>& done) {
                                 // A gone item shows its parent folder, the nearest place that may still
                                 // exist.
                                 const bool exists = done.resultCount() > 0 && done.result();
                                 PhotoFileActions::activateFileManager({revealTarget(path, exists)});
                             });
}

} // namespace tarvo::FileManagerReveal
