/*
 * Turns a folder path into a start directory plus the names below it, then opens or makes those
 * folders one at a time relative to the open parent's descriptor. Working from descriptors keeps
 * each step tied to the directory already checked, even if a path is renamed meanwhile. The second
 * half supplies the real system calls behind the replaceable file operations. Failures travel back
 * as errno values, read straight after the call that set them.
 */
#include "Store/StudioHandoffFolders.h"

#include "Store/StudioLink.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

namespace tarvo {

namespace StudioHandoffFolders {

namespace {

// Inode numbers are unique only within one device, so both fields must match.
bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The added slash stops "/home/ann2" from counting as inside "/home/ann". The root needs its own
// case because "/" plus a slash would give "//", which no clean path starts with.
bool isInside(const QString& path, const QString& folder)
{
    if (folder == u"/")
        return path.startsWith(u'/');
    return path == folder || path.startsWith(folder + u'/');
}

// The folder's descriptor is still the directory its path names now.
bool pathNamesDirectory(int fd, const QString& path)
{
    // lstat does not follow a link in the last component, so a link put in the folder's place
    // fails S_ISDIR even if it leads to the same directory.
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && S_ISDIR(opened.st_mode) &&
           ::lstat(QFile::encodeName(path).constData(), &named) == 0 && S_ISDIR(named.st_mode) &&
           sameFile(opened, named);
}

} // namespace

// Call this before anything else that may change errno.
StudioHandoffError lastError()
{
    return StudioHandoffError{errno > 0 ? errno : EIO};
}

StudioHandoffError ioError()
{
    return StudioHandoffError{EIO};
}

// An anchor of "/home/ann" with names ".local" and "share" gives "/home/ann/.local" for a count of
// 1, and the anchor itself for 0. The count must not exceed the number of names.
QString Walk::pathOf(qsizetype count) const
{
    QString path = anchor;
    for (qsizetype i = 0; i < count; ++i) {
        if (!path.endsWith(u'/'))
            path += u'/';
        path += names[i];
    }
    return path;
}

Walk walkTo(const QString& folder)
{
    const QString clean = QDir::cleanPath(folder);
    const QString givenHome = QDir::cleanPath(QDir::homePath());
    // Resolved once: a home reached through a link (/home -> /var/home) is the user's own choice;
    // a link anywhere below it is not followed.
    const QString home = StudioLink::canonicalExistingDirectory(givenHome);
    // With $HOME "/home/ann" resolving to "/var/home/ann", "/home/ann/.local/share" becomes
    // "/var/home/ann/.local/share". A prefix of "/" is skipped because it would match every
    // absolute path.
    QString rebased = clean;
    for (const QString& prefix : {givenHome, home}) {
        if (prefix != u"/" && isInside(clean, prefix)) {
            rebased = home + clean.mid(prefix.size());
            break;
        }
    }
    Walk walk;
    // The home itself is walked from "/", so its own name still ends up last in the list instead
    // of leaving the list empty.
    walk.anchor = rebased != home && isInside(rebased, home) ? home : QStringLiteral("/");
    walk.names = rebased.mid(walk.anchor.size()).split(u'/', Qt::SkipEmptyParts);
    return walk;
}

StudioHandoffResult<UniqueFd> openVerifiedDirectory(const QString& path)
{
    // openat2 rejects unknown non-zero fields, hence the zeroed struct. RESOLVE_NO_SYMLINKS covers
    // every component, where O_NOFOLLOW would guard just the last.
    struct open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const QByteArray encoded = QFile::encodeName(path);
    UniqueFd fd(static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, encoded.constData(), &how, sizeof how)));
    if (!fd)
        return std::unexpected(lastError());
    if (!pathNamesDirectory(fd.get(), path))
        return std::unexpected(ioError());
    return fd;
}

StudioHandoffResult<UniqueFd> prepareDirectory(const QString& path, int parentFD, bool enforceOwnerOnly,
                                               const StudioHandoffFileOperations& operations)
{
    const QByteArray name = QFile::encodeName(path.section(u'/', -1));
    bool created = true;
    // Trying to create first and accepting EEXIST leaves no gap between a check and the creation.
    if (::mkdirat(parentFD, name.constData(), 0700) != 0) {
        if (errno != EEXIST)
            return std::unexpected(lastError());
        created = false;
    }
    // A link or anything but a directory at the name fails here.
    UniqueFd fd(::openat(parentFD, name.constData(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return std::unexpected(lastError());
    // The umask can strip bits from the mode given to mkdirat, so a new folder is set again
    // through its descriptor.
    const bool ownerOnly = created || enforceOwnerOnly;
    if (ownerOnly && ::fchmod(fd.get(), 0700) != 0)
        return std::unexpected(lastError());
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0)
        return std::unexpected(lastError());
    // The mask 07777 takes in the setuid, setgid and sticky bits, so a folder showing 02700 is
    // refused too.
    if (!S_ISDIR(opened.st_mode) || (ownerOnly && (opened.st_mode & 07777) != 0700) ||
        !pathNamesDirectory(fd.get(), path))
        return std::unexpected(ioError());
    if (auto flushed = operations.synchronizeDirectoryEntryParent(parentFD, path); !flushed)
        return std::unexpected(flushed.error());
    return fd;
}

} // namespace StudioHandoffFolders

namespace {

StudioHandoffResult<void> synchronizeDescriptor(int fd)
{
    while (::fsync(fd) != 0) {
        if (errno != EINTR)
            return std::unexpected(StudioHandoffFolders::lastError());
    }
    return {};
}

// O_EXCL makes an existing name an error instead of overwriting it. On a failed write the
// descriptor is closed but the file stays, so the caller must remove the name. On success the
// caller owns the returned descriptor.
StudioHandoffResult<int> createAndWriteTemporary(const QByteArray& bytes, int parentFD,
                                                 const QByteArray& name)
{
    UniqueFd fd(
        ::openat(parentFD, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        return std::unexpected(StudioHandoffFolders::lastError());
    qsizetype written = 0;
    // A write may take only part of the data: if 600 of 1000 bytes go out, the next pass sends the
    // remaining 400 from offset 600.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.constData() + written, size_t(bytes.size() - written));
        if (n > 0)
            written += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return std::unexpected(n == 0 ? StudioHandoffFolders::ioError()
                                          : StudioHandoffFolders::lastError());
    }
    return fd.release();
}

} // namespace

QString StudioHandoffError::what() const
{
    return QString::fromStdString(std::generic_category().message(code));
}

StudioHandoffFileOperations StudioHandoffFileOperations::live()
{
    // The members are filled by position, so this order must follow the struct's declaration.
    return StudioHandoffFileOperations{
        createAndWriteTemporary,
        [](int fd, std::uint16_t mode) -> StudioHandoffResult<void> {
            if (::fchmod(fd, mode) != 0)
                return std::unexpected(StudioHandoffFolders::lastError());
            return {};
        },
        synchronizeDescriptor,
        [](int dirFD, const QByteArray& from, const QByteArray& to) -> StudioHandoffResult<void> {
            if (::renameat(dirFD, from.constData(), dirFD, to.constData()) != 0)
                return std::unexpected(StudioHandoffFolders::lastError());
            return {};
        },
        synchronizeDescriptor,
        [](int parentFD, const QString&) { return synchronizeDescriptor(parentFD); },
    };
}

} // namespace tarvo
