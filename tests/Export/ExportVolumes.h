#pragma once
// The drives a copy test runs its destination on: this machine's temporary folder as it is; the
// same folder with publication calls that answer as exFAT through FUSE does (no rename that
// refuses to replace, no hard links); and, where the machine can mount one, a real exFAT drive
// through FUSE.

#include "Export/XmpExportCopy.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tarvo::test {

enum class Volume { native, exfatLike, exfatFuse };

std::string volumeName(const ::testing::TestParamInfo<Volume>& info);

// The publication calls of the volume, before any test adds its own faults.
XmpExport::PublishCalls publishCallsOf(Volume volume);

// A fresh folder on the volume for one test, with the volume's publication calls in effect while
// it lives. A real exFAT drive is an image of its own, mounted for this folder through a loop
// device and unmounted with it.
class VolumeFolder final {
public:
    explicit VolumeFolder(Volume volume);
    ~VolumeFolder();
    VolumeFolder(const VolumeFolder&) = delete;
    VolumeFolder& operator=(const VolumeFolder&) = delete;

    // Why the volume cannot be had on this machine; nothing when it can.
    const std::optional<QString>& unavailable() const { return m_unavailable; }
    const QString& path() const { return m_path; }

private:
    std::optional<QString> mountExfat();

    QTemporaryDir m_root;
    QString m_path;
    QString m_loopDevice;
    QString m_mountPoint;
    std::optional<QString> m_unavailable;
};

// A fresh folder on `volume` for the running test, which is skipped, with the reason, where the
// volume cannot be had.
std::unique_ptr<VolumeFolder> volumeFolderOrSkip(Volume volume);

inline auto everyVolume()
{
    return ::testing::Values(Volume::native, Volume::exfatLike, Volume::exfatFuse);
}

} // namespace tarvo::test
