/*
 * Names the state folder's paths and makes the folder on disk. Each path is built from one
 * normalised root without touching the disk. production() and unconfiguredFallback() only choose a
 * root; prepare() or createFallbackRoot() then creates it, the first accepting a folder that
 * exists, the second not. Failures come back as values, and what() puts them into words.
 */
#include "App/TarvoStatePaths.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo {
namespace {

// A relative path is resolved against the current folder once, at construction, so a later change
// of folder does not move the root. "/a/./b/../c/" becomes "/a/c".
QString standardized(const QString& path)
{
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

TarvoStatePaths::Error failure(TarvoStatePaths::Error::Kind kind, const QString& path, int code)
{
    return {kind, path % QStringLiteral(": ") % errnoText(code)};
}

} // namespace

QString TarvoStatePaths::Error::what() const
{
    switch (kind) {
    case Kind::applicationSupportUnavailable:
        return QStringLiteral("No user data folder is available for the state folder");
    case Kind::createFailed:
        return QStringLiteral("Could not create the state folder: ") % detail;
    case Kind::inspectFailed:
        return QStringLiteral("Could not inspect the state folder: ") % detail;
    case Kind::invalidFileName:
        return QStringLiteral("The state folder is not a real folder: ") % detail;
    case Kind::foreignOwner:
        return QStringLiteral("The state folder belongs to another user: ") % detail;
    }
    // Reached only when kind holds a value outside the enumerators, since each of them returns
    // above.
    return detail;
}

TarvoStatePaths::TarvoStatePaths(const QString& root) : root_(standardized(root)) {}

QString TarvoStatePaths::databaseURL() const
{
    return root_ + QStringLiteral("/cull.sqlite");
}
QString TarvoStatePaths::derivativesURL() const
{
    return root_ + QStringLiteral("/derivatives");
}
QString TarvoStatePaths::exportLogURL() const
{
    return root_ + QStringLiteral("/export-errors.log");
}
QString TarvoStatePaths::instanceSocketURL() const
{
    return root_ + QStringLiteral("/instance.sock");
}

std::expected<TarvoStatePaths, TarvoStatePaths::Error> TarvoStatePaths::production()
{
    // A relative data folder is refused here, because the constructor would resolve it against the
    // current folder and the state would then depend on where the program was started.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome))
        return std::unexpected(Error{Error::Kind::applicationSupportUnavailable, {}});
    return TarvoStatePaths(dataHome + QStringLiteral("/Tarvo"));
}

TarvoStatePaths TarvoStatePaths::unconfiguredFallback()
{
    const QString name = QStringLiteral("Tarvo-") % QString::number(::getpid()) % u'-' %
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return TarvoStatePaths(QDir::tempPath() + u'/' + name);
}

std::expected<void, TarvoStatePaths::Error> TarvoStatePaths::prepare() const
{
    // Create each missing component; an existing one, whatever it is, is left for the checks.
    const QStringList parts = root_.split(u'/', Qt::SkipEmptyParts);
    // Grows by one component per turn: a root of "/srv/data/Tarvo" tries "/srv", then "/srv/data",
    // then "/srv/data/Tarvo".
    QString path;
    for (const QString& part : parts) {
        path += u'/' + part;
        const QByteArray encoded = QFile::encodeName(path);
        if (::mkdir(encoded.constData(), 0700) == 0 || errno == EEXIST)
            continue;
        // Saved before stat(), which may overwrite errno. mkdir() can fail with something other
        // than EEXIST on a folder that exists, for instance on a read-only file system; stat()
        // then succeeds and the walk goes on.
        const int code = errno;
        struct stat existing {};
        if (::stat(encoded.constData(), &existing) != 0)
            return std::unexpected(failure(Error::Kind::createFailed, path, code));
    }

    struct stat info {};
    const QByteArray encodedRoot = QFile::encodeName(root_);
    if (::lstat(encodedRoot.constData(), &info) != 0)
        return std::unexpected(failure(Error::Kind::inspectFailed, root_, errno));
    // A link is refused even when it points to a folder: the state folder must not be redirected.
    if (!S_ISDIR(info.st_mode))
        return std::unexpected(Error{Error::Kind::invalidFileName, root_});
    if (info.st_uid != ::getuid())
        return std::unexpected(Error{Error::Kind::foreignOwner, root_});
    return {};
}

std::expected<TarvoStatePaths, TarvoStatePaths::Error> TarvoStatePaths::prepared() const
{
    if (auto ready = prepare(); !ready)
        return std::unexpected(ready.error());
    return *this;
}

std::expected<void, TarvoStatePaths::Error> TarvoStatePaths::createFallbackRoot() const
{
    const QByteArray encoded = QFile::encodeName(root_);
    // Parents are not created: without the temporary folder, mkdir() fails and the caller gets
    // createFailed.
    if (::mkdir(encoded.constData(), 0700) != 0)
        return std::unexpected(failure(Error::Kind::createFailed, root_, errno));
    return {};
}

} // namespace tarvo
