#pragma once
// The file-system primitives of the derivative cache, over POSIX calls.
//
// The cache deletes whole folder trees, so these calls never follow a symbolic link where that
// could lead outside the tree: trees are removed with unlinkat under opened directories, moves
// that must not replace use renameat2(RENAME_NOREPLACE), and listings report links as links.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

namespace tarvo::CacheFileSystem {

// A failed call: the operation, the path it concerned and errno.
struct Error {
    QString operation;
    QString path;
    int code = 0;

    bool operator==(const Error&) const = default;
    QString what() const; // "<operation> <path>: <strerror>"
};

template <typename T = void> using Result = std::expected<T, Error>;

enum class EntryType { directory, regular, symlink, other };

struct Child {
    QString name;
    EntryType type = EntryType::other;
    std::int64_t size = 0;       // 0 when unreadable
    std::optional<double> mtime; // seconds since 1970, absent when unreadable

    bool operator==(const Child&) const = default;
};

// Whether something exists at the path; follows symbolic links (a dangling link does not exist).
bool exists(const QString& path);

// Whether something exists at the path itself, a dangling link included.
bool existsNoFollow(const QString& path);

// The type of the path itself (links not followed), or absent when it cannot be examined.
std::optional<EntryType> typeNoFollow(const QString& path);

// Creates one folder (0700); an existing folder is fine.
Result<> createDirectory(const QString& path);

// Creates the folder and its missing parents (0700 each); an existing folder is fine.
Result<> createDirectories(const QString& path);

// Renames `from` to `to`, failing with EEXIST when `to` exists. Where the file system does not
// support the no-replace flag, a file is linked and then unlinked; a folder then fails.
Result<> moveNoReplace(const QString& from, const QString& to);

// Renames `from` over `to`, replacing what is there.
Result<> replace(const QString& from, const QString& to);

// Moves `temporary` to <root>/<folder>/<name>, creating the folder when missing and replacing an
// existing file of that name. The root and the folder are opened without following a link and the
// destination is resolved at the time of the call, so nothing is published through a link or into
// a tree that was moved away meanwhile.
Result<> publishInto(const QString& root, const QString& folder, const QString& name,
                     const QString& temporary);

// Removes a file, a link (the link itself) or a folder tree, never following a link.
Result<> removeTree(const QString& path);

// The children of a folder (hidden ones included), with size and modification time read
// without following links when `withAttributes` is set. The folder itself must not be a link.
Result<std::vector<Child>> listChildren(const QString& path, bool withAttributes);

// realpath() of the path, or absent when it does not resolve.
std::optional<QString> realPath(const QString& path);

// Writes `bytes` to `path` atomically: a temporary sibling, flushed, renamed over `path`;
// owner-only, never through a link.
Result<> writeFileAtomically(const QString& path, const QByteArray& bytes);

// Reads at most `limit` bytes of a regular file, never through a link.
Result<QByteArray> readSmallFile(const QString& path, qsizetype limit);
// The same for <root>/<folder>/<name>, where neither the root, the folder nor the file may be a
// link: what is read lies inside the root.
Result<QByteArray> readFileInside(const QString& root, const QString& folder, const QString& name,
                                  qsizetype limit);

} // namespace tarvo::CacheFileSystem
