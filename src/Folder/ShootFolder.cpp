/*
 * Checks whether a URL names a directory and extracts the last part of its path for messages.
 * `resolved` follows links before it inspects the item, so the path it returns is the one it
 * checked.
 */
#include "Folder/ShootFolder.h"

#include "Platform/CanonicalPath.h"

#include <QFile>

#include <sys/stat.h>

namespace tarvo::ShootFolder {

QString detail::resolvingSymlinks(const QUrl& fileURL)
{
    return canonicalPath(fileURL.toLocalFile());
}

QString detail::lastPathComponent(const QUrl& url)
{
    QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    // Stopping at one character keeps the root intact. "/a/b//" is cut to "/a/b" and gives "b".
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    if (path == u"/")
        return path;
    return path.mid(path.lastIndexOf(u'/') + 1);
}

std::optional<QString> resolved(const QUrl& url)
{
    if (!url.isLocalFile() || url.toLocalFile().isEmpty())
        return std::nullopt;
    const QString path = detail::resolvingSymlinks(url);
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    return path;
}

} // namespace tarvo::ShootFolder
