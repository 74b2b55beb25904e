/*
 * Builds an image file, formats it and mounts it through loop devices by running the system's own
 * tools, each through one helper that returns a complaint or nothing. The constructor records why
 * the machine cannot do this, and mounting then returns that reason at once. Each attached device
 * and the current mount point are remembered, so that the destructor can unmount first and detach
 * afterwards. One mount point is held at a time, so a caller must unmount before mounting again.
 */
#include "LoopImage.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

namespace tarvo::test {

namespace {

// Runs a tool to its end; its complaint when it could not run or failed.
std::optional<QString> run(const QString& program, const QStringList& arguments, QString* output = nullptr)
{
    const QString path = QStandardPaths::findExecutable(program, {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
    if (path.isEmpty())
        return program + QStringLiteral(" is not installed");
    QProcess process;
    process.start(path, arguments);
    // A tool that did not start or ran past 30 seconds also ends here, as waitForFinished returns
    // false for both.
    if (!process.waitForFinished(30'000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return program + QStringLiteral(" failed: ") +
               QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    if (output)
        *output = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    return std::nullopt;
}

} // namespace

LoopImage::LoopImage(const QString& folder, const QStringList& mkfsOptions, Filesystem filesystem)
    : m_image(QDir(folder).filePath(QStringLiteral("volume.img"))), m_filesystem(filesystem)
{
    if (::geteuid() != 0) {
        m_unavailable = QStringLiteral("loop devices need root");
        return;
    }
    if (!QFile::exists(QStringLiteral("/dev/loop-control"))) {
        m_unavailable = QStringLiteral("this machine has no loop devices");
        return;
    }
    QFile file(m_image);
    // Sets the length to 16 * 1024 * 1024 = 16777216 bytes without writing data.
    if (!file.open(QIODevice::WriteOnly) || !file.resize(16 * 1024 * 1024)) {
        m_unavailable = QStringLiteral("the image cannot be made");
        return;
    }
    file.close();
    m_unavailable =
        filesystem == Filesystem::ext4
            ? run(QStringLiteral("mkfs.ext4"), QStringList{"-q", "-F"} + mkfsOptions + QStringList{m_image})
            : run(QStringLiteral("mkfs.exfat"), mkfsOptions + QStringList{m_image});
}

LoopImage::~LoopImage()
{
    // A file still open on the volume (a worker that has not ended yet) makes the unmount busy: the
    // volume is then detached at once and goes when the last file on it closes.
    if (!m_mountPoint.isEmpty() && unmount())
        (void)run(QStringLiteral("umount"), {"-l", m_mountPoint});
    for (const QString& device : std::as_const(m_devices))
        (void)run(QStringLiteral("losetup"), {"-d", device});
}

std::optional<QString> LoopImage::mount(const QString& mountPoint, bool newDevice)
{
    if (m_unavailable)
        return m_unavailable;
    if (!newDevice) {
        for (const QString& device : std::as_const(m_devices))
            (void)run(QStringLiteral("losetup"), {"-d", device});
        m_devices.clear();
    }
    QString device;
    if (auto error = run(QStringLiteral("losetup"), {"-f", "--show", m_image}, &device))
        return error;
    // Recorded before the mount is tried, so a device whose mount fails is still detached later.
    m_devices.append(device);
    if (!QDir().mkpath(mountPoint))
        return QStringLiteral("no mount point ") + mountPoint;
    if (auto error = run(QStringLiteral("mount"), {device, mountPoint})) {
        // Just exFAT has a second way, through FUSE; if that fails too, both complaints are
        // returned.
        if (m_filesystem != Filesystem::exfat)
            return error;
        if (auto fuse = run(QStringLiteral("mount.exfat-fuse"), {device, mountPoint}))
            return *error + QStringLiteral("; ") + *fuse;
    }
    // Set after success alone, so the destructor does not unmount what was not mounted.
    m_mountPoint = mountPoint;
    return std::nullopt;
}

std::optional<QString> LoopImage::unmount()
{
    if (m_mountPoint.isEmpty())
        return std::nullopt;
    auto error = run(QStringLiteral("umount"), {m_mountPoint});
    // Kept on failure, since the destructor's lazy unmount still needs it.
    if (!error)
        m_mountPoint.clear();
    return error;
}

QString LoopImage::blkidUUID() const
{
    QString uuid;
    (void)run(QStringLiteral("blkid"), {"-s", "UUID", "-o", "value", m_image}, &uuid);
    return uuid;
}

} // namespace tarvo::test
