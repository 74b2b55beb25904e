#include "Platform/MountLayer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "Platform/UniqueFd.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <linux/types.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace tarvo {

namespace {

bool mountPointCovers(const QString& mountPoint, const QString& path)
{
    if (mountPoint == u"/")
        return path.startsWith(u'/');
    return path == mountPoint || (path.startsWith(mountPoint) && path.size() > mountPoint.size() &&
                                  path[mountPoint.size()] == u'/');
}

// udev writes names of /dev/disk links with "\xHH" for bytes it will not put in a name.
QString decodeUdevEscapes(const QString& name)
{
    QByteArray utf8 = name.toUtf8();
    QByteArray out;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] == '\\' && i + 3 < utf8.size() && utf8[i + 1] == 'x') {
            bool ok = false;
            const int value = utf8.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out.append(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.append(utf8[i]);
    }
    return QString::fromUtf8(out);
}

// The block device a mount shows: the kernel's major:minor, or for an anonymous device (btrfs,
// 0:N) the device node named as the source.
std::optional<dev_t> blockDevice(const VolumeRoots::MountInfoRow& mount)
{
    if (mount.major != 0)
        return makedev(mount.major, mount.minor);
    struct stat st {};
    if (mount.source.startsWith(u'/') && ::stat(QFile::encodeName(mount.source).constData(), &st) == 0 &&
        S_ISBLK(st.st_mode))
        return st.st_rdev;
    return std::nullopt;
}

// The name of the first link in `folder` whose target is the mount's block device.
std::optional<QString> diskLinkName(const QString& folder, const VolumeRoots::MountInfoRow& mount)
{
    const std::optional<dev_t> device = blockDevice(mount);
    if (!device)
        return std::nullopt;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        struct stat st {};
        if (::stat(QFile::encodeName(dir.filePath(name)).constData(), &st) == 0 && S_ISBLK(st.st_mode) &&
            st.st_rdev == *device)
            return decodeUdevEscapes(name);
    }
    return std::nullopt;
}

// What FS_IOC_GETFSUUID fills in (linux/fs.h has it from Linux 6.8 on; the headers we build
// against may be older, so the layout and request number are spelt out here).
struct KernelFsUuid {
    __u8 len;
    __u8 uuid[16];
};
constexpr unsigned long getFsUuidRequest = _IOR(0x15, 0, KernelFsUuid);

// The UUID the kernel reports for the file system of a block-device mount, in the form blkid
// prints ("bff0c1a0-f9ce-48fb-b1cf-b8eda93e09b1"). Only asked of mounts on a block device and not
// through FUSE: opening the mount point of a network share, an automount or a FUSE mount whose
// driver stopped may never return. The mount point must still show this mount's file system,
// not one mounted over it later.
std::optional<QString> kernelUUID(const VolumeRoots::MountInfoRow& mount, std::optional<dev_t> device)
{
    if (!device || mount.fsType.startsWith(QLatin1String("fuse")))
        return std::nullopt;
    UniqueFd fd(::open(QFile::encodeName(mount.mountPoint).constData(),
                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_dev != makedev(mount.major, mount.minor))
        return std::nullopt;
    KernelFsUuid answer{};
    if (::ioctl(fd.get(), getFsUuidRequest, &answer) != 0 || answer.len != sizeof answer.uuid)
        return std::nullopt;
    const QByteArray bytes(reinterpret_cast<const char*>(answer.uuid), sizeof answer.uuid);
    if (bytes.count('\0') == bytes.size())
        return std::nullopt; // a file system without a UUID of its own answers zeros
    const QByteArray hex = bytes.toHex();
    return QString::fromLatin1(hex.left(8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' +
                               hex.mid(16, 4) + '-' + hex.mid(20));
}

// One property of a block device from udev's database ("E:ID_FS_TYPE=exfat").
std::optional<QString> udevProperty(dev_t device, const QByteArray& name)
{
    QFile file(QStringLiteral("/run/udev/data/b%1:%2").arg(major(device)).arg(minor(device)));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray prefix = "E:" + name + '=';
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(prefix) && line.size() > prefix.size())
            return QString::fromUtf8(line.mid(prefix.size()));
    return std::nullopt;
}

class SystemMountLayer final : public MountLayer {
public:
    std::expected<QList<VolumeRoots::MountInfoRow>, int> mounts() const override
    {
        QFile file(QStringLiteral("/proc/self/mountinfo"));
        if (!file.open(QIODevice::ReadOnly))
            return std::unexpected(errno != 0 ? errno : ENOENT);
        return VolumeRoots::parseMountInfoRows(file.readAll());
    }

    std::optional<int> mountID(const QByteArray& path) const override
    {
        struct statx stx {};
        if (::statx(AT_FDCWD, path.constData(), AT_STATX_SYNC_AS_STAT, STATX_MNT_ID, &stx) != 0 ||
            !(stx.stx_mask & STATX_MNT_ID))
            return std::nullopt;
        return static_cast<int>(stx.stx_mnt_id);
    }

    std::optional<QString> volumeUUID(const VolumeRoots::MountInfoRow& mount) const override
    {
        if (std::optional<QString> linked = diskLinkName(QStringLiteral("/dev/disk/by-uuid"), mount))
            return linked;
        return kernelUUID(mount, blockDevice(mount));
    }

    std::optional<QString> deviceFilesystemType(const VolumeRoots::MountInfoRow& mount) const override
    {
        const std::optional<dev_t> device = blockDevice(mount);
        return device ? udevProperty(*device, "ID_FS_TYPE") : std::nullopt;
    }

    std::optional<QString> volumeLabel(const VolumeRoots::MountInfoRow& mount) const override
    {
        return diskLinkName(QStringLiteral("/dev/disk/by-label"), mount);
    }

    std::optional<bool> isRemovable(const VolumeRoots::MountInfoRow& mount) const override
    {
        const std::optional<dev_t> device = blockDevice(mount);
        if (!device)
            return std::nullopt;
        const QString node =
            QFileInfo(QStringLiteral("/sys/dev/block/%1:%2").arg(major(*device)).arg(minor(*device)))
                .canonicalFilePath();
        if (node.isEmpty())
            return std::nullopt;
        // A partition keeps the flag on its disk, one folder up.
        for (const QString& folder : {node, QFileInfo(node).path()}) {
            QFile flag(folder + QStringLiteral("/removable"));
            if (flag.open(QIODevice::ReadOnly))
                return flag.readAll().trimmed() == "1";
        }
        return std::nullopt;
    }
};

} // namespace

std::optional<VolumeRoots::MountInfoRow>
MountLayer::mountHolding(const QList<VolumeRoots::MountInfoRow>& table, std::optional<int> mountID,
                         const QString& resolvedPath)
{
    if (mountID) {
        for (const VolumeRoots::MountInfoRow& row : table)
            if (row.mountID == *mountID)
                return row;
    }
    const VolumeRoots::MountInfoRow* best = nullptr;
    for (const VolumeRoots::MountInfoRow& row : table) {
        if (!mountPointCovers(row.mountPoint, resolvedPath))
            continue;
        if (!best || row.mountPoint.size() >= best->mountPoint.size())
            best = &row;
    }
    if (!best)
        return std::nullopt;
    return *best;
}

std::optional<QString> MountLayer::deviceFilesystemType(const VolumeRoots::MountInfoRow&) const
{
    return std::nullopt;
}

QString MountLayer::filesystemKind(const VolumeRoots::MountInfoRow& mount) const
{
    const QString& type = mount.fsType;
    for (const QLatin1String family : {QLatin1String("fuseblk."), QLatin1String("fuse.")})
        if (type.startsWith(family) && type.size() > family.size())
            return type.mid(family.size());
    if (type != u"fuse" && type != u"fuseblk")
        return type;
    for (const QStringList* options : {&mount.mountOptions, &mount.superOptions})
        for (const QString& option : *options)
            if (option.startsWith(QLatin1String("subtype=")) && option.size() > 8)
                return option.mid(8);
    if (type == u"fuseblk")
        if (std::optional<QString> device = deviceFilesystemType(mount); device && !device->isEmpty())
            return *device;
    return type;
}

int MountLayer::lstatErrno(const QByteArray& path) const
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 ? 0 : errno;
}

std::shared_ptr<const MountLayer> MountLayer::system()
{
    static const std::shared_ptr<const MountLayer> layer = std::make_shared<SystemMountLayer>();
    return layer;
}

} // namespace tarvo
