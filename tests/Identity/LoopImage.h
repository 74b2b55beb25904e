#pragma once
// A real ext4 (or exFAT) volume for a test: an image file made with mkfs.ext4 (mkfs.exfat),
// attached to loop devices and mounted where the test says, with no udev link made for it. An
// exFAT volume is mounted by the kernel's driver or, where the kernel has none, by exfat-fuse, as
// desktops do. Needs root and loop devices; where the machine refuses, `unavailable` says why and
// the test skips.

#include <QString>
#include <QStringList>

#include <optional>

namespace tarvo::test {

class LoopImage final {
public:
    enum class Filesystem { ext4, exfat };

    // An image of 16 MiB in `folder`; `mkfsOptions` go to mkfs.ext4 ("-U", "clear" for a volume
    // without a UUID) or mkfs.exfat.
    explicit LoopImage(const QString& folder, const QStringList& mkfsOptions = {},
                       Filesystem filesystem = Filesystem::ext4);
    ~LoopImage(); // unmounts and detaches everything it attached
    LoopImage(const LoopImage&) = delete;
    LoopImage& operator=(const LoopImage&) = delete;

    const std::optional<QString>& unavailable() const { return m_unavailable; }

    // Mounts the volume at `mountPoint` (made when missing) through a loop device attached for
    // this mount. With `newDevice` the devices of earlier mounts stay attached, so this mount gets
    // another device number, as a card reader that enumerates anew gives; without it they are
    // detached first. Why it could not; nothing when it did.
    std::optional<QString> mount(const QString& mountPoint, bool newDevice);
    std::optional<QString> unmount();

    // What blkid reads from the image: its UUID, empty when it has none.
    QString blkidUUID() const;
    const QString& mountPoint() const { return m_mountPoint; }

private:
    QString m_image;
    Filesystem m_filesystem = Filesystem::ext4;
    QStringList m_devices;
    QString m_mountPoint;
    std::optional<QString> m_unavailable;
};

} // namespace tarvo::test
