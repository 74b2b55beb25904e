#pragma once
// Showing an item in the desktop's file manager: the item itself when it exists, else the folder
// it lay in, the nearest place that may still exist. Returns at once; nothing is reported.

#include <QString>

namespace tarvo::FileManagerReveal {

// `path` is a local path. The existence check runs off the GUI thread.
void reveal(const QString& path);

// What is revealed for `path`, given whether it exists: the item, or its parent folder.
QString revealTarget(const QString& path, bool exists);

} // namespace tarvo::FileManagerReveal
