/*
 * Wraps Linux file calls so that a failure comes back as an error number, and builds on them path
 * opens that refuse links and the preparation of a private folder. Names given to the Beneath
 * calls must pass isSingleComponent and are then resolved against an open folder descriptor, so a
 * folder renamed higher up does not redirect them. openNoFollowAnywhere tries openat2 first and
 * falls back on a walk of the components. preparePrivateParentDirectory combines these pieces: it
 * creates, opens, tightens and rechecks the folder, then compares it with what the path names.
 */
#include "QuaroMCP/PrivateFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace quaro::PrivateFileSystem {

namespace {

// Must be called straight after the failed call, since a later library call may overwrite errno.
// Descriptors closed by destructors on return do no harm, because the number has been copied by
// then.
std::unexpected<Errno> lastError()
{
    return std::unexpected(errno);
}

// The NUL check matters because the names go to the kernel as C strings: "a\0b" would pass as one
// name here but reach the call as "a".
bool isSingleComponent(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

int retryingOpenat(int directoryFd, const char* name, int flags, mode_t mode)
{
    int fd;
    do {
        fd = ::openat(directoryFd, name, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// openat2 with RESOLVE_NO_SYMLINKS; ENOSYS where the kernel (or a sandbox) lacks it.
int openat2NoSymlinks(const std::string& path, int flags, mode_t mode)
{
#ifdef SYS_openat2
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    // The kernel then refuses a link in any component during its own lookup, which leaves no gap
    // between checking a component and using it.
    how.resolve = RESOLVE_NO_SYMLINKS;
    long fd;
    do {
        fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    return static_cast<int>(fd);
#else
    (void)path;
    (void)flags;
    (void)mode;
    errno = ENOSYS;
    return -1;
#endif
}

} // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    // Without this test a self-move would close the descriptor and then keep nothing.
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd()
{
    close();
}

int UniqueFd::release()
{
    int fd = fd_;
    fd_ = -1;
    return fd;
}

// Ownership is given up before the system call, so a second close, or the destructor after an
// explicit close, finds -1 and does nothing. An empty object answers 0.
Errno UniqueFd::close()
{
    if (fd_ < 0)
        return 0;
    int fd = release();
    // The descriptor is gone after close even when it reports EINTR, so it is never retried.
    return ::close(fd) == 0 ? 0 : errno;
}

Result<UniqueFd> openNoFollowAnywhere(const std::string& path, int flags, mode_t mode)
{
    int fd = openat2NoSymlinks(path, flags | O_CLOEXEC, mode);
    if (fd >= 0)
        return UniqueFd(fd);
    // A kernel without openat2, or a sandbox that filters it, is met with the component walk.
    if (errno == ENOSYS || errno == EPERM)
        return openNoFollowAnywhereByWalk(path, flags, mode);
    return lastError();
}

// Opens one folder after another, each relative to the descriptor of the one before, so a
// component already checked is not looked up by name again.
Result<UniqueFd> openNoFollowAnywhereByWalk(const std::string& path, int flags, mode_t mode)
{
    if (path.empty() || path.find('\0') != std::string::npos)
        return std::unexpected(ENOENT);
    std::vector<std::string> components;
    std::size_t start = 0;
    // Empty and "." pieces are dropped, so "/a//./b/" yields a and b. A ".." piece is kept and
    // resolved by the kernel from the folder reached so far. The <= lets a path that ends in a
    // slash take one last turn with an empty piece.
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        std::string piece =
            path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!piece.empty() && piece != ".")
            components.push_back(piece);
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    // Owns the folder reached so far, while directoryFd is the plain number passed to openat. For
    // a relative path it stays empty and the walk starts from the working folder.
    UniqueFd current;
    int directoryFd = AT_FDCWD;
    if (path.front() == '/') {
        int fd = retryingOpenat(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
        if (fd < 0)
            return lastError();
        current = UniqueFd(fd);
        directoryFd = current.get();
    }
    if (components.empty()) {
        // "/" itself, or a path of only "." pieces: no link can be in it.
        int fd = retryingOpenat(directoryFd, path.front() == '/' ? "/" : ".", flags | O_CLOEXEC, mode);
        return fd < 0 ? Result<UniqueFd>(lastError()) : Result<UniqueFd>(UniqueFd(fd));
    }
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        // O_PATH needs no read permission on the folder. Together with O_NOFOLLOW it opens a link
        // itself instead of failing, which is why the type has to be checked with fstat below.
        int fd = retryingOpenat(directoryFd, components[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
        if (fd < 0)
            return lastError();
        UniqueFd next(fd);
        struct stat status {};
        if (::fstat(next.get(), &status) != 0)
            return lastError();
        if (S_ISLNK(status.st_mode))
            return std::unexpected(ELOOP);
        if (!S_ISDIR(status.st_mode))
            return std::unexpected(ENOTDIR);
        // The assignment closes the previous folder, so directoryFd must be refreshed right after
        // it.
        current = std::move(next);
        directoryFd = current.get();
    }
    // The caller's flags and mode apply only to this last component, so O_CREAT can create the
    // file but not a missing folder on the way to it.
    int fd = retryingOpenat(directoryFd, components.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return lastError();
    return UniqueFd(fd);
}

Result<UniqueFd> openBeneath(int directoryFd, std::string_view name, int flags, mode_t mode)
{
    if (!isSingleComponent(name))
        return std::unexpected(EINVAL);
    // A string_view need not end in NUL, so the name is copied before it becomes a C string.
    std::string copy(name);
    int fd = retryingOpenat(directoryFd, copy.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return lastError();
    return UniqueFd(fd);
}

Result<struct stat> statOf(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return lastError();
    return status;
}

Result<struct stat> linkStatus(const std::string& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return lastError();
    return status;
}

Result<struct stat> statBeneath(int directoryFd, std::string_view name)
{
    if (!isSingleComponent(name))
        return std::unexpected(EINVAL);
    std::string copy(name);
    struct stat status {};
    // AT_SYMLINK_NOFOLLOW makes a link report its own status, so callers see S_ISLNK rather than
    // the target's type.
    if (::fstatat(directoryFd, copy.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return lastError();
    return status;
}

Result<struct stat> followingStatus(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return lastError();
    return status;
}

bool isPrivateRegularFile(const struct stat& status)
{
    // A second hard link would make the same contents reachable under another name, outside the
    // folder's control, hence the link count of exactly 1.
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && status.st_nlink == 1;
}

bool isPrivateRegularFileWithMode0600(const struct stat& status)
{
    return isPrivateRegularFile(status) && permissionBits(status) == 0600;
}

mode_t permissionBits(const struct stat& status)
{
    // The mask keeps the set-user-ID, set-group-ID and sticky bits as well, so a file with mode
    // 04600 does not count as 0600.
    return status.st_mode & 07777;
}

bool sameIdentity(const struct stat& a, const struct stat& b)
{
    // Inode numbers are unique only within one device, so both fields are needed.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

Result<void> setPermissions(int fd, mode_t mode)
{
    int rc;
    do {
        rc = ::fchmod(fd, mode);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return lastError();
    return {};
}

// A flock lock belongs to the open file description: duplicates of the descriptor share it, and it
// lasts until unlock is called or the last of them is closed.
Result<void> lockExclusiveNoWait(int fd)
{
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return lastError();
    return {};
}

void unlock(int fd)
{
    ::flock(fd, LOCK_UN);
}

// Writes from the descriptor's current offset. If 4 of 10 bytes are accepted, the next turn offers
// the remaining 6 from position 4. After an error, the bytes already accepted stay in the file.
// Empty input succeeds without a write.
Result<void> writeAll(int fd, std::string_view bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return lastError();
        // Treating 0 as an error keeps the loop from spinning without progress.
        if (n == 0)
            return std::unexpected(EIO);
        written += static_cast<std::size_t>(n);
    }
    return {};
}

// The full count is allocated up front and cut to what arrived. With count 8 and 5 bytes left, the
// first read gives 5, the next gives 0, and the result has 5 bytes. A result shorter than count
// therefore means end of file, not an error.
Result<std::string> readUpTo(int fd, std::size_t count)
{
    std::string bytes(count, '\0');
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::read(fd, bytes.data() + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return lastError();
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

Result<void> truncateTo(int fd, off_t length)
{
    int rc;
    do {
        rc = ::ftruncate(fd, length);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return lastError();
    return {};
}

Result<void> sync(int fd)
{
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return lastError();
    return {};
}

Result<void> syncDirectory(const std::string& path, bool followLinks)
{
    Result<UniqueFd> folder = [&]() -> Result<UniqueFd> {
        if (!followLinks)
            return openNoFollowAnywhere(path, O_RDONLY | O_DIRECTORY);
        int fd = retryingOpenat(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        if (fd < 0)
            return lastError();
        return UniqueFd(fd);
    }();
    if (!folder)
        return std::unexpected(folder.error());
    if (auto synced = sync(folder->get()); !synced)
        return synced;
    // Closed explicitly because the destructor would drop an error reported by close.
    if (Errno code = folder->close(); code != 0)
        return std::unexpected(code);
    return {};
}

Result<void> renameBeneath(int fromDirectoryFd, std::string_view from, int toDirectoryFd, std::string_view to)
{
    if (!isSingleComponent(from) || !isSingleComponent(to))
        return std::unexpected(EINVAL);
    std::string source(from), target(to);
    // The rename acts on the directory entries, so a link named by either side is itself moved or
    // replaced, not its target.
    if (::renameat(fromDirectoryFd, source.c_str(), toDirectoryFd, target.c_str()) != 0)
        return lastError();
    return {};
}

Result<void> renameExclusiveBeneath(int fromDirectoryFd, std::string_view from, int toDirectoryFd,
                                    std::string_view to)
{
    if (!isSingleComponent(from) || !isSingleComponent(to))
        return std::unexpected(EINVAL);
    std::string source(from), target(to);
    // The kernel checks for an existing target and renames in one step; a separate existence check
    // would leave room for another process to create the target in between.
    if (::renameat2(fromDirectoryFd, source.c_str(), toDirectoryFd, target.c_str(), RENAME_NOREPLACE) != 0)
        return lastError();
    return {};
}

Result<void> removeBeneath(int directoryFd, std::string_view name)
{
    if (!isSingleComponent(name))
        return std::unexpected(EINVAL);
    std::string copy(name);
    // With flags 0 only non-folders can be removed, and a link is removed without touching its
    // target.
    if (::unlinkat(directoryFd, copy.c_str(), 0) != 0)
        return lastError();
    return {};
}

Result<std::vector<std::string>> listNames(int directoryFd)
{
    // closedir also closes the descriptor it was given, so the stream gets a duplicate and the
    // caller's stays open. Duplicates share one read position, so the stream is rewound before
    // reading; otherwise a second listing of the same folder could start at the end. The caller's
    // position moves too.
    int duplicate = ::fcntl(directoryFd, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0)
        return lastError();
    DIR* dir = ::fdopendir(duplicate);
    if (!dir) {
        // Saved before close, which may change errno. The duplicate is closed by hand because a
        // failed fdopendir does not take it over.
        int code = errno;
        ::close(duplicate);
        return std::unexpected(code);
    }
    ::rewinddir(dir);
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells the two apart.
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (!entry) {
            int code = errno;
            ::closedir(dir);
            if (code != 0)
                return std::unexpected(code);
            return names;
        }
        std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
}

uid_t effectiveUser()
{
    return ::geteuid();
}

std::string errnoText(Errno code)
{
    return std::generic_category().message(code);
}

std::string describeFailure(std::string_view step, Errno code)
{
    return std::string(step) + " failed: errno " + std::to_string(code) + " (" + errnoText(code) + ")";
}

// Works on the text alone: "a" gives ".", "/a" gives "/", and a trailing slash counts as a
// separator, so "/a/b/" gives "/a/b".
std::string parentPath(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// A path that ends in a slash gives an empty string.
std::string lastComponent(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string newUUIDText()
{
    unsigned char bytes[16];
    std::size_t got = 0;
    // getrandom may be interrupted or deliver fewer bytes than asked, so the loop continues behind
    // those already filled.
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            std::terminate(); // no randomness: nothing safe can be named
        got += static_cast<std::size_t>(n);
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // The hyphens follow 4, 6, 8 and 10 bytes, which puts them at text positions 8, 13, 18 and
        // 23, where isUUIDShape expects them.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

namespace {

// Checks length, hyphens and digits only; the version and variant digits may hold any hexadecimal
// value.
bool isUUIDShape(std::string_view text, bool upperOnly)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
            continue;
        }
        bool digit = c >= '0' && c <= '9';
        bool upper = c >= 'A' && c <= 'F';
        bool lower = c >= 'a' && c <= 'f';
        if (!(digit || upper || (lower && !upperOnly)))
            return false;
    }
    return true;
}

} // namespace

bool isUUIDText(std::string_view text)
{
    return isUUIDShape(text, false);
}

bool isCanonicalUUIDText(std::string_view text)
{
    return isUUIDShape(text, true);
}

// The system call text gives the step and the error number but not the path; the other kinds name
// the path.
std::string PrivateDirectoryFailure::description() const
{
    switch (kind) {
    case Kind::invalidPath:
        return "invalid local endpoint path: " + path;
    case Kind::systemCall:
        return describeFailure(step, code);
    case Kind::notADirectory:
        return "unexpected endpoint type: " + path;
    case Kind::unexpectedPermissions:
        return "unexpected endpoint permissions (expected 0700): " + path;
    case Kind::changed:
        return "endpoint changed while being secured: " + path;
    }
    return path;
}

namespace {

// Each piece between slashes must be a real name, so "/a//b", "/a/b/" and "/a/../b" fail. "/a"
// fails as well, because its parent would be "/", whose permissions must not be changed.
bool isCanonicalAbsoluteFilePath(const std::string& path)
{
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
        return false;
    std::size_t start = 1;
    for (;;) {
        std::size_t slash = path.find('/', start);
        std::string_view piece(path.data() + start,
                               (slash == std::string::npos ? path.size() : slash) - start);
        if (piece.empty() || piece == "." || piece == "..")
            return false;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    std::string parent = parentPath(path);
    return parent != "/" && parent != "." && !parent.empty();
}

} // namespace

std::expected<void, PrivateDirectoryFailure> preparePrivateParentDirectory(const std::string& path)
{
    using Kind = PrivateDirectoryFailure::Kind;
    if (!isCanonicalAbsoluteFilePath(path))
        return std::unexpected(PrivateDirectoryFailure{Kind::invalidPath, path, {}, 0});
    const std::string parent = parentPath(path);
    auto failure = [&](Kind kind, std::string step = {}, Errno code = 0) {
        return std::unexpected(PrivateDirectoryFailure{kind, parent, std::move(step), code});
    };

    // Missing folders are made one by one with 0700, so none is ever wider than that.
    std::size_t position = 1;
    for (;;) {
        // For the parent "/a/b" the prefixes are "/a" and then "/a/b"; on the last turn slash is
        // npos and substr takes the whole string.
        std::size_t slash = parent.find('/', position);
        std::string prefix = parent.substr(0, slash);
        // EEXIST is accepted whatever the name stands for; the open and the type check below
        // decide whether it is a usable folder.
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return failure(Kind::systemCall, "create parent", errno);
        if (slash == std::string::npos)
            break;
        position = slash + 1;
    }

    // Opened for reading and not with O_PATH, because fchmod does not work on an O_PATH
    // descriptor. From here on the folder is handled through this descriptor, so a swapped path
    // cannot redirect the permission change.
    Result<UniqueFd> folder = openNoFollowAnywhere(parent, O_RDONLY | O_DIRECTORY);
    if (!folder)
        return failure(Kind::systemCall, "open parent", folder.error());
    Result<struct stat> opened = statOf(folder->get());
    if (!opened)
        return failure(Kind::systemCall, "fstat parent", opened.error());
    if (!S_ISDIR(opened->st_mode))
        return failure(Kind::notADirectory);
    // A folder that already existed may be wider than 0700, so it is tightened too. Without
    // special privileges this works only for the folder's owner, so another user's folder fails
    // here.
    if (auto tightened = setPermissions(folder->get(), 0700); !tightened)
        return failure(Kind::systemCall, "fchmod parent", tightened.error());
    // Read again because the first status predates the change; the permission and identity checks
    // need the current one.
    Result<struct stat> after = statOf(folder->get());
    if (!after)
        return failure(Kind::systemCall, "fstat parent", after.error());
    if (!S_ISDIR(after->st_mode))
        return failure(Kind::notADirectory);
    if ((after->st_mode & 0777) != 0700)
        return failure(Kind::unexpectedPermissions);
    // The last step goes back to the name: if the path was renamed or replaced meanwhile, device
    // or inode differ and the result is changed. lstat is used so that a link put in its place
    // shows up as a link.
    Result<struct stat> named = linkStatus(parent);
    if (!named)
        return failure(Kind::systemCall, "lstat parent", named.error());
    if (!S_ISDIR(named->st_mode) || !sameIdentity(*named, *after))
        return failure(Kind::changed);
    return {};
}

} // namespace quaro::PrivateFileSystem
