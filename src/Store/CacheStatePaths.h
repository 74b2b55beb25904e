#pragma once
// Where the program's state folder is, as the derivative cache needs to know it: to keep benchmark
// roots out of it, to judge which symbolic links are acceptable above a root, and to recognise
// the cache root the program itself owns.

#include <QString>

#include <vector>

namespace tarvo::CacheStatePaths {

// $XDG_DATA_HOME/Tarvo (default ~/.local/share/Tarvo), lexically cleaned.
QString stateFolder();

// The state folder's "derivatives" folder.
QString stateDerivativesRoot();

// The path lexically cleaned and made absolute ("." and ".." removed, no trailing slash).
QString standardized(const QString& path);

// The path with every symbolic link resolved, as far as the path exists; the part below the
// deepest existing ancestor is appended unchanged.
QString resolvingSymlinks(const QString& path);

// Whether `path` equals `folder` or lies below it.
bool isAtOrBelow(const QString& path, const QString& folder);

// Whether the text is a UUID written exactly in its standard upper-case form (8-4-4-4-12 digits).
bool isUpperCaseUuid(QStringView text);

// The folders (never links or files) directly inside `folder` named `prefix` followed by an
// upper-case UUID, in listing order; empty when the folder cannot be listed.
std::vector<QString> reservedFolders(const QString& folder, QStringView prefix);

} // namespace tarvo::CacheStatePaths
