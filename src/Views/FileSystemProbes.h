#pragma once
// File-system questions the window asks without waiting on the GUI thread: a folder on a network
// mount that stopped answering must never freeze the window. Each runs on a small pool of its
// own, so a hung look-up blocks neither the GUI thread nor the pools doing real work.

#include <QFuture>
#include <QString>
#include <QThreadPool>

#include <chrono>

namespace tarvo::FileSystemProbes {

QThreadPool& pool();

// Whether anything exists at the path (a dangling link counts as nothing).
QFuture<bool> itemExists(QString path);

// Whether a folder is there (an existing directory), asked at most once at a time per path: while
// a question about the path is out, asking again gets that question back, with the time it was
// asked. Each question runs on a thread of its own, never on pool() and never queued behind
// another path's, so a folder on a drive that stopped answering holds up no other folder's check.
struct FolderCheck {
    QFuture<bool> isFolder;
    std::chrono::steady_clock::time_point askedAt;
};
FolderCheck folderCheck(const QString& path);

} // namespace tarvo::FileSystemProbes
