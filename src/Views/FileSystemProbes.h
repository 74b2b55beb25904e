#pragma once
// File-system questions the window asks without waiting on the GUI thread: a folder on a network
// mount that stopped answering must never freeze the window. Each runs on a small pool of its
// own, so a hung look-up blocks neither the GUI thread nor the pools doing real work.

#include <QFuture>
#include <QString>
#include <QThreadPool>

namespace tarvo::FileSystemProbes {

QThreadPool& pool();

// Whether anything exists at the path (a dangling link counts as nothing).
QFuture<bool> itemExists(QString path);

} // namespace tarvo::FileSystemProbes
