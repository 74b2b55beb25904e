#include "QuaroUpdate/UpdateInstallation.h"

#include "QuaroUpdate/AppcastFeed.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace quaro {

namespace {

UpdateInstallation systemInstallation()
{
    return {UpdateInstallation::Kind::system, QCoreApplication::applicationFilePath(), {}};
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

bool sameFile(const struct stat& file, const QString& path)
{
    struct stat other {};
    return ::stat(QFile::encodeName(path).constData(), &other) == 0 && other.st_dev == file.st_dev &&
           other.st_ino == file.st_ino;
}

// A field of the mount table with its octal escapes ("\040" for a blank) decoded.
QString mountField(const QByteArray& field)
{
    QByteArray decoded;
    for (qsizetype i = 0; i < field.size(); ++i) {
        const auto octal = [&](qsizetype at) { return field[at] >= '0' && field[at] <= '7'; };
        if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            decoded += char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            decoded += field[i];
        }
    }
    return QFile::decodeName(decoded);
}

struct Mount {
    QString fsType;
    QString source;
    // The kernel's number of the mounted file system, as FUSE also names the connection that
    // serves it.
    std::optional<quint64> device;
};

// "major:minor" of the mount table as the kernel's own device number.
std::optional<quint64> kernelDevice(const QByteArray& field)
{
    const QList<QByteArray> parts = field.split(':');
    bool majorRead = false;
    bool minorRead = false;
    const quint64 major = parts.size() == 2 ? parts[0].toULongLong(&majorRead) : 0;
    const quint64 minor = parts.size() == 2 ? parts[1].toULongLong(&minorRead) : 0;
    if (!majorRead || !minorRead)
        return std::nullopt;
    return (major << 20) | minor;
}

// What this process sees mounted at `mountPoint`: the last row of its mount table there, since a
// later mount over the same point hides the earlier ones.
std::optional<Mount> mountAt(const QString& mountPoint)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (mountPoint.isEmpty() || !table.open(QIODevice::ReadOnly))
        return std::nullopt;
    // id parent major:minor root mount-point options [optional fields...] - type source super-options
    std::optional<Mount> found;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype separator = fields.indexOf(QByteArray("-"), 6);
        if (separator < 0 || separator + 2 >= fields.size() || mountField(fields[4]) != mountPoint)
            continue;
        found = Mount{mountField(fields[separator + 1]), mountField(fields[separator + 2]),
                      kernelDevice(fields[2])};
    }
    return found;
}

// The FUSE connection a descriptor of the FUSE device serves, as the kernel shows it beside the
// descriptor; nothing for another file, or a kernel that does not tell.
std::optional<quint64> fuseConnection(const QString& process, const QString& fd)
{
    if (QFile::symLinkTarget(process + QStringLiteral("/fd/") + fd) != u"/dev/fuse")
        return std::nullopt;
    QFile info(process + QStringLiteral("/fdinfo/") + fd);
    if (!info.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : info.readAll().split('\n'))
        if (line.startsWith("fuse_connection:")) {
            bool read = false;
            const quint64 connection = line.mid(line.indexOf(':') + 1).trimmed().toULongLong(&read);
            if (read)
                return connection;
        }
    return std::nullopt;
}

// Whether a process of this user that runs from `image` serves the FUSE mount numbered `device`:
// it holds the FUSE device open for that very mount's connection, as an AppImage runtime does for
// the image it mounted (whose mount table entry often names the image by its file name alone, or
// not at all). Another AppImage's runtime serves its own mount, not this one.
bool servedByRuntimeOf(const struct stat& image, quint64 device)
{
    const QDir processes(QStringLiteral("/proc"));
    for (const QString& pid : processes.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        pid.toUInt(&number);
        const QString process = processes.filePath(pid);
        struct stat owner {};
        if (!number || ::stat(QFile::encodeName(process).constData(), &owner) != 0 ||
            owner.st_uid != ::getuid() || !sameFile(image, process + QStringLiteral("/exe")))
            continue;
        const QDir descriptors(process + QStringLiteral("/fd"));
        for (const QString& fd :
             descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
            if (fuseConnection(process, fd) == device)
                return true;
    }
    return false;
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
    struct stat image {};
    const std::optional<Mount> mount = mountAt(QDir(appDir).canonicalPath());
    if (!mount || ::stat(QFile::encodeName(path).constData(), &image) != 0)
        return systemInstallation();
    const bool named = QDir::isAbsolutePath(mount->source) && sameFile(image, mount->source);
    const bool fuse = mount->fsType == u"fuse" || mount->fsType.startsWith(QStringLiteral("fuse."));
    if (!named && !(fuse && mount->device && servedByRuntimeOf(image, *mount->device)))
        return systemInstallation();
    return {Kind::appImage, QDir::cleanPath(path), {}};
}

UpdateInstallation UpdateInstallation::forFolder(const QString& path, const QString& program)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || !strictlyInside(QDir::homePath(), path) ||
        !ownedBy(path, S_IFDIR, true) || !ownedBy(QFileInfo(path).absolutePath(), S_IFDIR, true))
        return systemInstallation();
    return {Kind::folder, QDir::cleanPath(path),
            program.isEmpty() ? QFileInfo(QCoreApplication::applicationFilePath()).fileName() : program};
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
    return forFolder(QFileInfo(program.absolutePath()).absolutePath(), program.fileName());
}

} // namespace quaro
