#include "QuaroUpdate/UpdateInstallation.h"

#include "QuaroUpdate/AppcastFeed.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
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

// Whether the second lies inside the first, both taken as the real paths they name.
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

UpdateInstallation UpdateInstallation::forAppImage(const QString& path, const QString& appDir,
                                                   const QString& executable)
{
    if (appDir.isEmpty() || executable.isEmpty() || !strictlyInside(appDir, executable))
        return systemInstallation();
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
    if (const QString appImage = qEnvironmentVariable("APPIMAGE"); !appImage.isEmpty()) {
        // The kernel's name of the running program, whatever the runtime or a caller set.
        QString executable = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
        if (executable.isEmpty())
            executable = QCoreApplication::applicationFilePath();
        return forAppImage(appImage, qEnvironmentVariable("APPDIR"), executable);
    }
    const QFileInfo program(QCoreApplication::applicationFilePath());
    if (program.absoluteDir().dirName() != u"bin")
        return systemInstallation();
    return forFolder(QFileInfo(program.absolutePath()).absolutePath());
}

} // namespace quaro
