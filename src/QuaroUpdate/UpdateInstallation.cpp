#include "QuaroUpdate/UpdateInstallation.h"

#include "QuaroUpdate/AppcastFeed.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace quaro {

namespace {

UpdateInstallation systemInstallation()
{
    return {UpdateInstallation::Kind::system, QCoreApplication::applicationFilePath()};
}

bool ownedBy(const QString& path, mode_t type, bool writable)
{
    struct stat info {};
    const QByteArray bytes = QFile::encodeName(path);
    if (::lstat(bytes.constData(), &info) != 0 || (info.st_mode & S_IFMT) != type ||
        info.st_uid != ::getuid())
        return false;
    return !writable || ::access(bytes.constData(), W_OK) == 0;
}

// Whether both sit where the user's own files are, and the second inside the first.
bool strictlyInside(const QString& folder, const QString& path)
{
    const QString root = QDir(folder).canonicalPath();
    const QString inner = QFileInfo(path).canonicalFilePath();
    return !root.isEmpty() && root != u"/" && inner.startsWith(root + u'/');
}

} // namespace

QString UpdateInstallation::archiveKind() const
{
    switch (kind) {
    case Kind::appImage:
        return appImageArchive;
    case Kind::folder:
        return folderArchive;
    case Kind::system:
        break;
    }
    return {};
}

UpdateInstallation UpdateInstallation::forAppImage(const QString& path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || !ownedBy(path, S_IFREG, false) ||
        !ownedBy(QFileInfo(path).absolutePath(), S_IFDIR, true))
        return systemInstallation();
    return {Kind::appImage, QDir::cleanPath(path)};
}

UpdateInstallation UpdateInstallation::forFolder(const QString& path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || !strictlyInside(QDir::homePath(), path) ||
        !ownedBy(path, S_IFDIR, true) || !ownedBy(QFileInfo(path).absolutePath(), S_IFDIR, true))
        return systemInstallation();
    return {Kind::folder, QDir::cleanPath(path)};
}

UpdateInstallation UpdateInstallation::detect()
{
    if (const QString appImage = qEnvironmentVariable("APPIMAGE"); !appImage.isEmpty())
        return forAppImage(appImage);
    const QFileInfo program(QCoreApplication::applicationFilePath());
    if (program.absoluteDir().dirName() != u"bin")
        return systemInstallation();
    return forFolder(QFileInfo(program.absolutePath()).absolutePath());
}

} // namespace quaro
