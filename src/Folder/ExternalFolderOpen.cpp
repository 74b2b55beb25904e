/*
 * Opens the first requested item that resolves to a shoot folder, and otherwise describes a
 * refusal of the first item through its notice, its URL and whether a retry is offered.
 */
#include "Folder/ExternalFolderOpen.h"

#include "Folder/ShootFolder.h"

#include <QFile>

#include <sys/stat.h>

namespace tarvo::ExternalFolderOpen {

Decision decide(const QList<QUrl>& urls)
{
    if (std::optional<QString> folder = firstShootFolder(urls))
        return Decision{std::move(folder), std::nullopt, std::nullopt, false};
    if (urls.isEmpty())
        return {};
    // The empty list has already returned, as `first()` requires an element.
    const QUrl& first = urls.first();
    return Decision{std::nullopt, refusalNotice(first), first, offersRetryForRefusal(first)};
}

std::optional<QString> firstShootFolder(const QList<QUrl>& urls)
{
    for (const QUrl& url : urls)
        if (std::optional<QString> folder = ShootFolder::resolved(url))
            return folder;
    return std::nullopt;
}

QString refusalNotice(const QUrl& url)
{
    return QStringLiteral("Tarvo opens shoot folders only \u2014 \u201C") %
           ShootFolder::detail::lastPathComponent(url) % QStringLiteral("\u201D is a file or package.");
}

bool offersRetryForRefusal(const QUrl& url)
{
    if (!url.isLocalFile())
        return false;
    const QString path = ShootFolder::detail::resolvingSymlinks(url);
    struct stat info {};
    // Only a failing `stat` offers the retry; an existing file that was refused would be refused
    // again.
    return ::stat(QFile::encodeName(path).constData(), &info) != 0;
}

} // namespace tarvo::ExternalFolderOpen
