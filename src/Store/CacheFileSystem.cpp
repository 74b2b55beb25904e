/*
 * Wraps the POSIX file calls the cache relies on: link-aware probes, moves that refuse to replace,
 * publishing a finished temporary file, recursive removal, listing and bounded reads. Paths are
 * encoded for the system call, and a failed operation comes back as an Error with its name, path
 * and errno value. Removal, publishing and readFileInside descend through folder descriptors
 * opened with O_NOFOLLOW, so a folder swapped for a link below the opened one makes the open fail
 * instead of redirecting the work. Written or published content becomes visible under its final
 * name only by a rename or link of a file prepared elsewhere. Nothing is kept between calls, and
 * several steps tolerate other processes or threads changing the same tree.
 */
#include "Store/CacheFileSystem.h"

#include "Platform/UniqueFd.h"

#include <QByteArray>
#include <QFile>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo::CacheFileSystem {

namespace {

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// The default argument reads errno at the moment of the call, so code that must clean up first
// saves the value and passes it in.
Error failure(const char* operation, const QString& path, int code = errno)
{
    return Error{QString::fromLatin1(operation), path, code};
}

using Fd = UniqueFd;

// 5 seconds and 500000000 nanoseconds give 5.5.
double secondsFrom(const struct timespec& ts)
{
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A symlink is reported only if the mode came from a call that does not follow links; otherwise
// the mode is that of its target.
EntryType typeOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return EntryType::directory;
    if (S_ISREG(mode))
        return EntryType::regular;
    if (S_ISLNK(mode))
        return EntryType::symlink;
    return EntryType::other;
}

// Removes every child of the opened folder `dirFd`; returns the first failure, if any, after
// trying all children.
std::optional<int> removeContents(int dirFd)
{
    // closedir closes the descriptor given to fdopendir, so the stream gets a duplicate and dirFd
    // stays open for the calls below. Both share one read position, so dirFd must not have been
    // read before.
    const int listFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (listFd < 0)
        return errno;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        // Saved first, since close may overwrite errno.
        const int code = errno;
        ::close(listFd);
        return code;
    }
    // The names are collected before anything is deleted, so the folder does not change under
    // readdir, and the stream is closed before the recursion goes deeper.
    std::vector<std::string> names;
    while (struct dirent* item = ::readdir(dir)) {
        if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0)
            continue;
        names.emplace_back(item->d_name);
    }
    ::closedir(dir);

    std::optional<int> firstError;
    for (const std::string& name : names) {
        struct stat st {};
        // A link to a folder is seen as a link here, so it is unlinked itself and its target is
        // left alone. ENOENT means the child is already gone, which is the wanted result.
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT && !firstError)
                firstError = errno;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // If the folder was swapped for a link since the check above, O_NOFOLLOW makes this
            // fail instead of emptying the link's target.
            Fd sub(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub) {
                // Another removal walking the same tree may have taken it since it was listed.
                if (errno != ENOENT && !firstError)
                    firstError = errno;
                continue;
            }
            if (auto error = removeContents(sub.get()); error && !firstError)
                firstError = error;
            // The folder has to be emptied first, as AT_REMOVEDIR removes only empty ones. If
            // something inside survived, the earlier and more telling error is kept.
            if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && !firstError)
                firstError = errno;
        } else if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT && !firstError) {
            firstError = errno;
        }
    }
    return firstError;
}

} // namespace

QString Error::what() const
{
    return operation + u' ' + path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(code));
}

bool exists(const QString& path)
{
    struct stat st {};
    // Follows links, so a link whose target is missing does not exist here, while existsNoFollow
    // reports it as present.
    return ::stat(encoded(path).constData(), &st) == 0;
}

bool existsNoFollow(const QString& path)
{
    struct stat st {};
    return ::lstat(encoded(path).constData(), &st) == 0;
}

// Nullopt covers each failure of lstat, such as a denied permission, and not just a missing path.
std::optional<EntryType> typeNoFollow(const QString& path)
{
    struct stat st {};
    if (::lstat(encoded(path).constData(), &st) != 0)
        return std::nullopt;
    return typeOf(st.st_mode);
}

Result<> createDirectory(const QString& path)
{
    if (::mkdir(encoded(path).constData(), 0700) == 0)
        return {};
    const int code = errno;
    struct stat st {};
    // An existing folder, or a link to one, counts as success, so two callers creating the same
    // folder can both go on. The code was saved because stat may change errno.
    if (code == EEXIST && ::stat(encoded(path).constData(), &st) == 0 && S_ISDIR(st.st_mode))
        return {};
    return std::unexpected(failure("mkdir", path, code));
}

Result<> createDirectories(const QString& path)
{
    if (path.isEmpty())
        return std::unexpected(failure("mkdir", path, ENOENT));
    struct stat st {};
    if (::stat(encoded(path).constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return {};
        return std::unexpected(failure("mkdir", path, ENOTDIR));
    }
    // Parents come first: for "/a/b/c" with only "/a" present, the recursion makes "/a/b" and then
    // "/a/b/c". A slash at 0 or none at all ends it.
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash > 0) {
        if (auto parent = createDirectories(path.left(slash)); !parent)
            return parent;
    }
    return createDirectory(path);
}

Result<> moveNoReplace(const QString& from, const QString& to)
{
    const QByteArray source = encoded(from);
    const QByteArray target = encoded(to);
    // The kernel checks for the target and renames in one step, so nothing can appear in between
    // and be overwritten. An existing target fails with EEXIST.
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return {};
    if (errno != EINVAL)
        return std::unexpected(failure("rename", from));
    // The file system does not know the flag: a hard link cannot replace, so link then unlink.
    struct stat st {};
    if (::lstat(source.constData(), &st) != 0)
        return std::unexpected(failure("rename", from));
    // Folders cannot be hard-linked, so for them there is no fallback and the move fails with
    // EINVAL.
    if (S_ISDIR(st.st_mode))
        return std::unexpected(failure("rename", from, EINVAL));
    if (::linkat(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), 0) != 0)
        return std::unexpected(failure("link", from));
    if (::unlink(source.constData()) != 0) {
        // The file now has two names. The new one is taken back so that a failed move leaves the
        // source as it was, and the code is saved before that second unlink.
        const int code = errno;
        ::unlink(target.constData());
        return std::unexpected(failure("unlink", from, code));
    }
    return {};
}

// An existing file at the target is replaced in one step; a reader opening it gets either the old
// or the new one.
Result<> replace(const QString& from, const QString& to)
{
    if (::rename(encoded(from).constData(), encoded(to).constData()) == 0)
        return {};
    return std::unexpected(failure("rename", from));
}

// Moves the file at `temporary` to root/folder/name, creating the folder if needed. On failure the
// temporary file is left for the caller to remove. Folder and name should be single components,
// because O_NOFOLLOW guards only the last component of a path.
Result<> publishInto(const QString& root, const QString& folder, const QString& name,
                     const QString& temporary)
{
    const QByteArray folderName = encoded(folder);
    const QByteArray fileName = encoded(name);
    const QByteArray source = encoded(temporary);
    Fd rootFd(::open(encoded(root).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!rootFd)
        return std::unexpected(failure("open", root));
    // Set only when this call made the folder, so that a failure does not remove one that was
    // there before.
    bool createdFolder = false;
    if (::mkdirat(rootFd.get(), folderName.constData(), 0700) == 0)
        createdFolder = true;
    else if (errno != EEXIST)
        return std::unexpected(failure("mkdir", root + u'/' + folder));
    // A folder made for a file that then could not be moved in is not left behind empty.
    auto failed = [&](const char* operation, const QString& path) {
        // Captured before unlinkat can change errno. The removal works only on an empty folder, so
        // a file another writer has put there meanwhile keeps it in place.
        const Error error = failure(operation, path);
        if (createdFolder)
            ::unlinkat(rootFd.get(), folderName.constData(), AT_REMOVEDIR);
        return std::unexpected(error);
    };
    Fd dirFd(::openat(rootFd.get(), folderName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dirFd)
        return failed("open", root + u'/' + folder);
    struct stat st {};
    const bool present = ::fstatat(dirFd.get(), fileName.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    // With nothing at the destination the file is moved in without replacing. EEXIST from either
    // attempt falls through to the replacing rename below; other errors end the call.
    if (!present) {
        if (::renameat2(AT_FDCWD, source.constData(), dirFd.get(), fileName.constData(), RENAME_NOREPLACE) ==
            0)
            return {};
        if (errno == EINVAL) {
            // EINVAL means the flag is not supported here; a hard link likewise refuses an
            // existing name. Once linked, the file is published, so the result of removing the
            // temporary name does not matter.
            if (::linkat(AT_FDCWD, source.constData(), dirFd.get(), fileName.constData(), 0) == 0) {
                ::unlink(source.constData());
                return {};
            }
            if (errno != EEXIST)
                return failed("link", temporary);
        } else if (errno != EEXIST) {
            return failed("rename", temporary);
        }
        // Something appeared at the destination meanwhile: replacing it is what a commit wants.
    }
    if (::renameat(AT_FDCWD, source.constData(), dirFd.get(), fileName.constData()) != 0)
        return failed("rename", temporary);
    return {};
}

// A path missing at the start is an error, unlike one that vanishes during the removal. A link or
// plain file at the path is just unlinked.
Result<> removeTree(const QString& path)
{
    const QByteArray bytes = encoded(path);
    struct stat st {};
    if (::lstat(bytes.constData(), &st) != 0)
        return std::unexpected(failure("lstat", path));
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(bytes.constData()) != 0)
            return std::unexpected(failure("unlink", path));
        return {};
    }
    Fd dir(::open(bytes.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir)
        return std::unexpected(failure("open", path));
    // If a child could not be removed, its error is returned and the folder itself is not tried.
    if (auto error = removeContents(dir.get()))
        return std::unexpected(failure("remove", path, *error));
    // Gone already: a concurrent removal of the same tree got there first.
    if (::rmdir(bytes.constData()) != 0 && errno != ENOENT)
        return std::unexpected(failure("rmdir", path));
    return {};
}

// Fills in the type of the children; size and modification time are read only with
// `withAttributes`, which costs one more system call per child.
Result<std::vector<Child>> listChildren(const QString& path, bool withAttributes)
{
    Fd dirFd(::open(encoded(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dirFd)
        return std::unexpected(failure("open", path));
    const int listFd = ::fcntl(dirFd.get(), F_DUPFD_CLOEXEC, 0);
    if (listFd < 0)
        return std::unexpected(failure("dup", path));
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        const int code = errno;
        ::close(listFd);
        return std::unexpected(failure("opendir", path, code));
    }
    std::vector<Child> children;
    errno = 0;
    while (struct dirent* item = ::readdir(dir)) {
        if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0)
            continue;
        Child child;
        child.name = QFile::decodeName(item->d_name);
        // Some file systems do not report a type with the directory entry, so the child is then
        // examined even when no attributes were asked for.
        const bool knownType = item->d_type != DT_UNKNOWN;
        if (knownType) {
            child.type = item->d_type == DT_DIR   ? EntryType::directory
                         : item->d_type == DT_REG ? EntryType::regular
                         : item->d_type == DT_LNK ? EntryType::symlink
                                                  : EntryType::other;
        }
        if (withAttributes || !knownType) {
            struct stat st {};
            if (::fstatat(dirFd.get(), item->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                child.type = typeOf(st.st_mode);
                if (withAttributes) {
                    child.size = static_cast<std::int64_t>(st.st_size);
                    child.mtime = secondsFrom(st.st_mtim);
                }
            }
        }
        children.push_back(std::move(child));
    }
    // readdir returns null at the end as well as on an error, so errno has to tell them apart and
    // is copied before closedir can change it.
    const int code = errno;
    ::closedir(dir);
    if (code != 0)
        return std::unexpected(failure("readdir", path, code));
    return children;
}

std::optional<QString> realPath(const QString& path)
{
    // With a null buffer realpath allocates the result, which must be released with free. It fails
    // if a component of the path does not exist.
    char* resolved = ::realpath(encoded(path).constData(), nullptr);
    if (!resolved)
        return std::nullopt;
    QString result = QFile::decodeName(resolved);
    std::free(resolved);
    return result;
}

// Writes a temporary file beside the target and renames it over the target. Each failure after the
// file was created removes it again and leaves the old target untouched.
Result<> writeFileAtomically(const QString& path, const QByteArray& bytes)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    // The same folder keeps the rename within one file system. For "/c/a" the slash is at 2 and
    // the prefix is "/c/"; without a slash, lastIndexOf gives -1 and the prefix is empty.
    const QString temporary = path.left(slash + 1) + QStringLiteral(".tmp-") +
                              QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray tempBytes = encoded(temporary);
    // O_EXCL refuses a name that already exists, and mode 0600 limits the file to its owner.
    Fd fd(::open(tempBytes.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        return std::unexpected(failure("open", temporary));
    qsizetype written = 0;
    while (written < bytes.size()) {
        // write may accept fewer bytes than offered: if 4 of 10 are taken, the next round offers
        // the 6 from offset 4.
        const ssize_t n =
            ::write(fd.get(), bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const Error error = failure("write", temporary);
            ::unlink(tempBytes.constData());
            return std::unexpected(error);
        }
        written += n;
    }
    // The bytes must reach the disk before the rename; otherwise a crash could leave the final
    // name on a file whose content was never stored.
    if (::fsync(fd.get()) != 0) {
        const Error error = failure("fsync", temporary);
        ::unlink(tempBytes.constData());
        return std::unexpected(error);
    }
    ::close(fd.release());
    if (::rename(tempBytes.constData(), encoded(path).constData()) != 0) {
        const Error error = failure("rename", temporary);
        ::unlink(tempBytes.constData());
        return std::unexpected(error);
    }
    return {};
}

namespace {

// At most `limit` bytes of the opened `fd`, which must be a regular file.
Result<QByteArray> readRegularFile(const Fd& fd, const QString& path, qsizetype limit)
{
    // The open result is checked here for both readers below, which pass the descriptor straight
    // on while errno still holds the cause.
    if (!fd)
        return std::unexpected(failure("open", path));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return std::unexpected(failure("fstat", path));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(failure("open", path, EINVAL));
    // The whole limit is allocated up front and cut to the bytes read. A longer file is cut
    // without an error: a limit of 5 on a file of 8 bytes returns the first 5.
    QByteArray bytes(limit, Qt::Uninitialized);
    qsizetype total = 0;
    while (total < limit) {
        const ssize_t n = ::read(fd.get(), bytes.data() + total, static_cast<size_t>(limit - total));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(failure("read", path));
        }
        if (n == 0)
            break;
        total += n;
    }
    bytes.truncate(total);
    return bytes;
}

} // namespace

Result<QByteArray> readSmallFile(const QString& path, qsizetype limit)
{
    // Without O_NONBLOCK, opening a named pipe would wait for a writer; this way it returns and
    // readRegularFile rejects the pipe as not regular.
    const Fd fd(::open(encoded(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    return readRegularFile(fd, path, limit);
}

Result<QByteArray> readFileInside(const QString& root, const QString& folder, const QString& name,
                                  qsizetype limit)
{
    const QString path = root + u'/' + folder + u'/' + name;
    // Root, folder and file are opened one after another, because O_NOFOLLOW on the joined path
    // would refuse a link only in its last component. Folder and name must therefore hold no
    // slash.
    const Fd rootFd(::open(encoded(root).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!rootFd)
        return std::unexpected(failure("open", root));
    const Fd dirFd(
        ::openat(rootFd.get(), encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dirFd)
        return std::unexpected(failure("open", root + u'/' + folder));
    const Fd fd(
        ::openat(dirFd.get(), encoded(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    return readRegularFile(fd, path, limit);
}

} // namespace tarvo::CacheFileSystem
