#pragma once
// The one form of a path under which folders and files are compared and keyed.

#include <QString>

namespace tarvo {

// The standardised absolute path (dot and dot-dot components removed) resolved by realpath;
// when that fails (the path does not exist), the longest existing leading part is resolved and
// the rest appended as written.
QString canonicalPath(const QString& path);

} // namespace tarvo
