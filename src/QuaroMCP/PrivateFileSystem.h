#pragma once
// The few file-system calls on which every private file of the MCP endpoint folder rests: opens
// that refuse a symbolic link in any component of the path, status calls, exclusive locks,
// complete reads and writes, durable flushes, renames that resolve beneath a folder descriptor,
// and the checks that make a file "private" (a regular file of the effective user with one
// link). Every call reports failure as an error number; callers turn it into their own errors.

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quaro::PrivateFileSystem {

// An error number (errno) of a failed call.
using Errno = int;
template <class T> using Result = std::expected<T, Errno>;

// Owns one file descriptor and closes it when it goes away.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release();
    // Closes now; answers 0 or the error number of close. The descriptor is gone either way.
    Errno close();

private:
    int fd_ = -1;
};

// Opens `path` (absolute or relative to the working folder) refusing a symbolic link in any
// of its components, not only the last; a refused link is ELOOP, a missing file ENOENT. O_CLOEXEC
// is always added. Uses openat2 with RESOLVE_NO_SYMLINKS, and a walk of the components when the
// kernel lacks it.
Result<UniqueFd> openNoFollowAnywhere(const std::string& path, int flags, mode_t mode = 0);
// The component walk alone, so that it can be tested where openat2 exists.
Result<UniqueFd> openNoFollowAnywhereByWalk(const std::string& path, int flags, mode_t mode = 0);

// Opens one name inside the folder `directoryFd`. The name must be a single component (no "/",
// not "." or ".."; EINVAL otherwise) and a symbolic link is refused (ELOOP). O_CLOEXEC is added.
Result<UniqueFd> openBeneath(int directoryFd, std::string_view name, int flags, mode_t mode = 0);

// fstat, lstat and fstatat(AT_SYMLINK_NOFOLLOW).
Result<struct stat> statOf(int fd);
Result<struct stat> linkStatus(const std::string& path);
Result<struct stat> statBeneath(int directoryFd, std::string_view name);
// stat, following links.
Result<struct stat> followingStatus(const std::string& path);

// A regular file owned by the effective user with exactly one hard link.
bool isPrivateRegularFile(const struct stat& status);
// isPrivateRegularFile and permission bits exactly 0600.
bool isPrivateRegularFileWithMode0600(const struct stat& status);
// Permission bits (mode & 07777).
mode_t permissionBits(const struct stat& status);
bool sameIdentity(const struct stat& a, const struct stat& b);

// fchmod, retried on EINTR.
Result<void> setPermissions(int fd, mode_t mode);

// flock(LOCK_EX | LOCK_NB), retried on EINTR: EWOULDBLOCK when another holder has the lock.
Result<void> lockExclusiveNoWait(int fd);
void unlock(int fd);

// Writes every byte, repeating short and interrupted writes; a write that accepts no byte is EIO.
Result<void> writeAll(int fd, std::string_view bytes);
// Reads up to `count` bytes, repeating short and interrupted reads, stopping early at end of file.
Result<std::string> readUpTo(int fd, std::size_t count);
Result<void> truncateTo(int fd, off_t length);
// fsync, retried on EINTR.
Result<void> sync(int fd);
// Opens the folder with O_DIRECTORY (refusing links anywhere in its path unless `followLinks`)
// and fsyncs it, which makes a rename or removal in it durable.
Result<void> syncDirectory(const std::string& path, bool followLinks = false);

// renameat, replacing an existing target. Both names are single components of their folders.
Result<void> renameBeneath(int fromDirectoryFd, std::string_view from, int toDirectoryFd,
                           std::string_view to);
// renameat2(RENAME_NOREPLACE): EEXIST when the target exists. Both names are single components,
// resolved beneath their folders; a link named by either is renamed or refused, never followed.
Result<void> renameExclusiveBeneath(int fromDirectoryFd, std::string_view from, int toDirectoryFd,
                                    std::string_view to);
// unlinkat of one name inside the folder.
Result<void> removeBeneath(int directoryFd, std::string_view name);
// The names in the folder (without "." and ".."), read through a duplicate of its descriptor.
Result<std::vector<std::string>> listNames(int directoryFd);

uid_t effectiveUser();
// The platform's text for an error number.
std::string errnoText(Errno code);
// step + " failed: errno " + number + " (" + text + ")".
std::string describeFailure(std::string_view step, Errno code);

// The parent of a path ("/a/b" for "/a/b/c"), and its last component.
std::string parentPath(const std::string& path);
std::string lastComponent(const std::string& path);

// A new random UUID in its 36-character form, upper-case hexadecimal (8-4-4-4-12).
std::string newUUIDText();
// Whether `text` is a UUID string in either case (what a UUID parser accepts).
bool isUUIDText(std::string_view text);
// Whether `text` is a UUID string in its canonical upper-case form.
bool isCanonicalUUIDText(std::string_view text);

// How preparing a private folder failed.
struct PrivateDirectoryFailure {
    enum class Kind {
        invalidPath,           // not absolute, a "." or ".." component, an empty or doubled piece
        systemCall,            // `step` failed with `code`
        notADirectory,         // the folder path names something else
        unexpectedPermissions, // the folder's permissions did not become exactly 0700
        changed,               // the path no longer names the folder that was opened
    };
    Kind kind;
    std::string path; // the folder concerned (the file path for invalidPath)
    std::string step; // for systemCall: "create parent", "open parent", "fstat parent",
                      // "fchmod parent", "lstat parent"
    Errno code = 0;

    std::string description() const;
};

// Makes sure the folder that holds the file `path` exists (missing folders are created with
// permissions 0700), is a folder reached without any symbolic link, has permissions exactly 0700
// and is still the folder that was opened. `path` must be absolute, without doubled or trailing
// slashes and without "." or ".." components, and its parent must not be "/".
std::expected<void, PrivateDirectoryFailure> preparePrivateParentDirectory(const std::string& path);

} // namespace quaro::PrivateFileSystem
