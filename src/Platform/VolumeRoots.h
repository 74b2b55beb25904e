#pragma once
// Which removable or extra volume a path lives on, and which volumes are mounted right now.
//
// An unplugged card appears in no mount table, so the volume of a path is decided lexically from
// the usual mount locations: /media/<user>/<name>, /run/media/<user>/<name> and /mnt/<name>.
// Everything else counts as the system volume "/".

#include <QByteArray>
#include <QSet>
#include <QString>

namespace tarvo::VolumeRoots {

// The volume root a path lies on, or "/" when it is not under one of the volume locations or the
// volume's name component is empty.
QString volumeRoot(const QString& path);

// Mount points currently mounted in this process's mount namespace (/proc/self/mountinfo).
// Empty when the table cannot be read.
QSet<QString> mountedVolumeRoots();

// The mount points listed in the text of a mountinfo table, with its octal escapes decoded.
QSet<QString> parseMountInfo(const QByteArray& text);

} // namespace tarvo::VolumeRoots
