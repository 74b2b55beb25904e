/*
 * Turns a list of dropped URLs into at most one folder to open. The URLs are tried in order, first
 * as a shoot folder and then as a photo whose parent must itself pass the shoot-folder rule. The
 * first success ends the search, and items that fit neither are skipped without a message.
 */
#include "Folder/DropImport.h"

#include "Folder/ShootFolder.h"

#include <QFile>
#include <QStringList>

#include <sys/stat.h>

namespace tarvo::DropImport {

const QSet<QString>& imagePathExtensions()
{
    static const QSet<QString> extensions = [] {
        const QString words =
            QStringLiteral("3fr arw cr2 cr3 crw dng erf fff gpr heic heif iiq jpeg jpg mos mrw "
                           "nef nrw orf pef png raf rw2 rwl sr2 srf srw tif tiff");
        QSet<QString> set;
        for (const QString& word : words.split(u' ', Qt::SkipEmptyParts))
            set.insert(u'.' + word);
        return set;
    }();
    return extensions;
}

Decision decide(const QList<QUrl>& urls)
{
    return Decision{firstImportFolder(urls)};
}

std::optional<QString> firstImportFolder(const QList<QUrl>& urls)
{
    for (const QUrl& url : urls)
        if (std::optional<QString> folder = resolvedImportFolder(url))
            return folder;
    return std::nullopt;
}

std::optional<QString> resolvedImportFolder(const QUrl& url)
{
    if (std::optional<QString> folder = ShootFolder::resolved(url))
        return folder;
    return parentFolderIfImage(url);
}

std::optional<QString> parentFolderIfImage(const QUrl& url)
{
    if (!url.isLocalFile() || url.toLocalFile().isEmpty())
        return std::nullopt;
    // The type, name and parent are all read from the resolved path, so a link to a photo opens
    // the folder of its target, not the folder holding the link.
    const QString path = ShootFolder::detail::resolvingSymlinks(url);
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;

    const qsizetype slash = path.lastIndexOf(u'/');
    const QString name = path.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    // Rejects names without a dot (-1) and names whose only dot leads, such as ".jpg" (0).
    // "IMG.1.CR3" is tested as ".cr3".
    if (dot <= 0 || !imagePathExtensions().contains(name.mid(dot).toLower()))
        return std::nullopt;
    // A file directly under the root has its slash at 0, where `left` would give an empty path.
    const QString parent = slash <= 0 ? QStringLiteral("/") : path.left(slash);
    return ShootFolder::resolved(QUrl::fromLocalFile(parent));
}

} // namespace tarvo::DropImport
