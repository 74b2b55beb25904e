#pragma once
// The shoot-folder rule: whether an item handed to the application is a folder it opens as a
// shoot, and in which form. Symbolic links are followed, so the same folder reached through a
// link, or written with a trailing slash, gives the same path.

#include <QString>
#include <QUrl>

#include <optional>

namespace tarvo::ShootFolder {

// The folder's resolved absolute path (no trailing slash) when the URL is a local file URL
// naming a directory after links are followed; none for anything else, and for an item that
// cannot be inspected. No directory counts as a package here.
std::optional<QString> resolved(const QUrl& url);

namespace detail {
// The item's path with every existing symbolic link resolved; the part that does not exist is
// kept as written.
QString resolvingSymlinks(const QUrl& fileURL);
// The item's last path component, trailing slashes ignored ("/" for the root).
QString lastPathComponent(const QUrl& url);
} // namespace detail

} // namespace tarvo::ShootFolder
