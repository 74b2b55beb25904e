#include "QuaroUpdate/UpdateInstallation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace quaro {

UpdateInstallation UpdateInstallation::forAppImage(const QString& path)
{
    const UpdateInstallation system{Kind::system, QCoreApplication::applicationFilePath()};
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return system;
    struct stat file {};
    struct stat folder {};
    const QByteArray filePath = QFile::encodeName(path);
    const QByteArray folderPath = QFile::encodeName(QFileInfo(path).absolutePath());
    if (::lstat(filePath.constData(), &file) != 0 || !S_ISREG(file.st_mode) || file.st_uid != ::getuid())
        return system;
    if (::lstat(folderPath.constData(), &folder) != 0 || !S_ISDIR(folder.st_mode) ||
        folder.st_uid != ::getuid() || ::access(folderPath.constData(), W_OK) != 0)
        return system;
    return {Kind::appImage, path};
}

UpdateInstallation UpdateInstallation::detect()
{
    return forAppImage(qEnvironmentVariable("APPIMAGE"));
}

} // namespace quaro
