/*
 * Derives a sidecar's path from the photo's path text alone, without touching the disk, and reads
 * modification times with a single stat call.
 */
#include "Scan/SidecarFile.h"

#include "Model/Asset.h"
#include "Scan/ScannerSupportedFormats.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace tarvo::SidecarFile {

QString sidecarURL(const QString& photoPath)
{
    const QFileInfo info(photoPath);
    const QString extension = u'.' + info.suffix().toLower();
    if (Scanner::rawExtensions().contains(extension)) {
        // Drops just the last suffix: "a.b.NEF" gives "a.b", hence "a.b.xmp".
        const QString base = info.completeBaseName();
        // Keeps the caller's spelling and the final slash; a bare file name leaves this empty.
        const QString folder = photoPath.left(photoPath.size() - info.fileName().size());
        return folder + base + QStringLiteral(".xmp");
    }
    return photoPath + QStringLiteral(".xmp");
}

std::optional<double> mtimeMsOrNil(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return mtimeMsFrom(status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
}

} // namespace tarvo::SidecarFile
