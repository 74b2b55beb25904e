#pragma once
// What the system says about mounted volumes: the mount table, the mount that holds a path, and
// per mount its volume UUID, label and removability. Behind an interface so tests can stand up
// removable, network and unmounted volumes that this machine does not have.
//
// The system layer reads /proc/self/mountinfo, statx's mount id, /dev/disk/by-uuid and
// /dev/disk/by-label (or, where udev made no link, the kernel's own answer), udev's device
// database and /sys/dev/block afresh on every call; callers cache what they need.

#include "Platform/VolumeRoots.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <expected>
#include <memory>
#include <optional>

namespace tarvo {

class MountLayer {
public:
    virtual ~MountLayer() = default;

    // The mount table of this process's mount namespace, or the errno of reading it.
    virtual std::expected<QList<VolumeRoots::MountInfoRow>, int> mounts() const = 0;
    // The mount id of the mount holding `path` (symbolic links followed), when the kernel says.
    virtual std::optional<int> mountID(const QByteArray& path) const = 0;
    // The UUID of the file system a mount shows: udev's by-uuid link, else what the kernel
    // reports for the file system (an all-zero UUID is none); absent for tmpfs, network shares and
    // anything else without one.
    virtual std::optional<QString> volumeUUID(const VolumeRoots::MountInfoRow& mount) const = 0;
    virtual std::optional<QString> volumeLabel(const VolumeRoots::MountInfoRow& mount) const = 0;
    // Whether the mount's disk is removable media, when its block device says.
    virtual std::optional<bool> isRemovable(const VolumeRoots::MountInfoRow& mount) const = 0;
    // The file system udev found on the mount's block device (ID_FS_TYPE), when it says.
    virtual std::optional<QString> deviceFilesystemType(const VolumeRoots::MountInfoRow& mount) const;
    // lstat(2) of a path without following a final link: 0, or the errno (tests stand in denials).
    virtual int lstatErrno(const QByteArray& path) const;

    // What file system a mount holds. A FUSE mount names its driver's file system as a subtype
    // ("fuseblk.exfat", "fuse.exfat", or "subtype=exfat" among the options); a block mount
    // without one is the file system udev found on its device; anything else is its type.
    QString filesystemKind(const VolumeRoots::MountInfoRow& mount) const;

    // The mount holding `path`: by mount id when the kernel reports one that the table lists, else
    // by the longest mount point that is `resolvedPath` or lies above it (the last such row, since
    // a later mount hides an earlier one at the same place). Never by device number: btrfs gives
    // every subvolume its own.
    static std::optional<VolumeRoots::MountInfoRow>
    mountHolding(const QList<VolumeRoots::MountInfoRow>& table, std::optional<int> mountID,
                 const QString& resolvedPath);

    static std::shared_ptr<const MountLayer> system();
};

} // namespace tarvo
