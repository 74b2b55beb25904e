#pragma once
// Which removable or extra volume a path lives on, and which volumes are mounted right now.
//
// An unplugged card appears in no mount table, so the volume of a path is decided lexically from
// the usual mount locations: /media/<user>/<name>, /run/media/<user>/<name> and /mnt/<name>.
// Everything else counts as the system volume "/".

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace tarvo::VolumeRoots {

// The volume root a path lies on, or "/" when it is not under one of the volume locations or the
// volume's name component is empty.
QString volumeRoot(const QString& path);

// Mount points currently mounted in this process's mount namespace (/proc/self/mountinfo).
// Empty when the table cannot be read.
QSet<QString> mountedVolumeRoots();

// One row of a mountinfo table, its octal escapes ("\040" for a blank) decoded.
struct MountInfoRow {
    int mountID = 0;
    int parentID = 0;
    std::uint32_t major = 0; // the device the kernel reports for the mount: for btrfs subvolumes
    std::uint32_t minor = 0; // an anonymous one (0:N), not the disk's
    QString root;            // the part of the file system this mount shows
    QString mountPoint;
    QStringList mountOptions; // per-mount options ("ro", "nosuid" ...)
    QString fsType;           // "ext4", "vfat", "fuse.sshfs" ...
    QString source;           // "/dev/sda1", "server:/export", "tmpfs" ...
    QStringList superOptions;

    bool operator==(const MountInfoRow&) const = default;
};

// The rows of a mountinfo table in table order (a later row over the same mount point hides the
// earlier ones); lines that do not have the row's shape are skipped.
QList<MountInfoRow> parseMountInfoRows(const QByteArray& text);

// The mount points listed in the text of a mountinfo table, with its octal escapes decoded.
QSet<QString> parseMountInfo(const QByteArray& text);

} // namespace tarvo::VolumeRoots
