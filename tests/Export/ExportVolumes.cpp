/*
 * Gives a copy test its destination folder and puts the matching publication calls into effect
 * through XmpExport. Those calls are shared state: the constructor replaces them and the
 * destructor restores the system ones, so folders for different volumes must not overlap in time.
 * The real exFAT drive is built in steps, image, loop device, mount, and the members record how
 * far that got, so the destructor undoes just those steps.
 */
#include "ExportVolumes.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tarvo::test {

namespace {

// Runs a tool to its end; its complaint when it could not run or failed.
std::optional<QString> run(const QString& program, const QStringList& arguments, QString* output = nullptr)
{
    // Given explicit folders, findExecutable searches those instead of PATH, which often lacks the
    // sbin folders.
    const QString path = QStandardPaths::findExecutable(program, {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
    if (path.isEmpty())
        return program + " is not installed";
    QProcess process;
    process.start(path, arguments);
    if (!process.waitForFinished(30'000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return program + " failed: " + QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    if (output)
        *output = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    return std::nullopt;
}

} // namespace

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique.
std::string volumeName(const ::testing::TestParamInfo<Volume>& info)
{
    switch (info.param) {
    case Volume::native:
        return "Native";
    case Volume::exfatLike:
        return "ExfatLikeCalls";
    case Volume::exfatFuse:
        return "ExfatFuse";
    }
    return "Unknown";
}

XmpExport::PublishCalls publishCallsOf(Volume volume)
{
    XmpExport::PublishCalls calls = XmpExport::systemPublishCalls();
    if (volume == Volume::exfatLike) {
        calls.renameNoReplace = [](const char*, const char*) {
            errno = EINVAL;
            return -1;
        };
        calls.link = [](const char*, const char*) {
            errno = EPERM;
            return -1;
        };
    }
    return calls;
}

VolumeFolder::VolumeFolder(Volume volume)
{
    XmpExport::setPublishCallsForTesting(publishCallsOf(volume));
    if (!m_root.isValid()) {
        m_unavailable = QStringLiteral("no temporary folder");
        return;
    }
    if (volume != Volume::exfatFuse) {
        m_path = m_root.path();
        return;
    }
    m_unavailable = mountExfat();
    if (m_unavailable)
        m_unavailable = "no exFAT drive through FUSE here (" + *m_unavailable + ")";
}

std::optional<QString> VolumeFolder::mountExfat()
{
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0)
        return QStringLiteral("/dev/fuse cannot be opened");
    ::close(fuse);
    if (::geteuid() != 0)
        return QStringLiteral("attaching a loop device needs root");
    const QString image = m_root.filePath(QStringLiteral("exfat.img"));
    QFile file(image);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(32 * 1024 * 1024))
        return QStringLiteral("the drive image cannot be made");
    file.close();
    if (auto error = run(QStringLiteral("mkfs.exfat"), {image}))
        return error;
    // The tool prints the device it chose, and run trims the newline so that the name can be
    // passed on as an argument.
    if (auto error = run(QStringLiteral("losetup"), {"-f", "--show", image}, &m_loopDevice))
        return error;
    m_mountPoint = m_root.filePath(QStringLiteral("drive"));
    QDir().mkpath(m_mountPoint);
    if (auto error = run(QStringLiteral("mount.exfat-fuse"), {m_loopDevice, m_mountPoint})) {
        // Nothing was mounted, so the destructor must not unmount; the loop device stays recorded
        // and is still detached.
        m_mountPoint.clear();
        return error;
    }
    m_path = m_mountPoint;
    return std::nullopt;
}

std::unique_ptr<VolumeFolder> volumeFolderOrSkip(Volume volume)
{
    auto folder = std::make_unique<VolumeFolder>(volume);
    // GTEST_SKIP returns from the function it stands in without a value, hence the lambda. The
    // caller still gets a folder object, with an empty path.
    if (const std::optional<QString>& reason = folder->unavailable())
        [&reason] { GTEST_SKIP() << reason->toStdString(); }(); // marks the test; its body is not run
    return folder;
}

VolumeFolder::~VolumeFolder()
{
    // Unmounting comes first because a mounted device is in use. The image and mount point go
    // last, when m_root is destroyed after this body.
    if (!m_mountPoint.isEmpty())
        (void)run(QStringLiteral("umount"), {m_mountPoint});
    if (!m_loopDevice.isEmpty())
        (void)run(QStringLiteral("losetup"), {"-d", m_loopDevice});
    XmpExport::setPublishCallsForTesting(XmpExport::systemPublishCalls());
}

} // namespace tarvo::test
