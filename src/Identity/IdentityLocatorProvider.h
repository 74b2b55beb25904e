#pragma once
// Captures the identity evidence of files and describes the volumes that hold them.
//
// A capture either returns complete evidence or fails as a whole: it re-reads the object after
// reading its evidence and fails when anything changed in between. Linux supplies no document
// identifier, so captures carry none; the revision locator is our own content window (see
// IdentityContentWindow.h), read through a descriptor whose status matches the capture's.
//
// Make a fresh provider for each identity operation: its per-device cache of volume descriptions
// is never refreshed. Its lock guards only that cache and is never held across a system call.

#include "Identity/IdentityCaptureError.h"
#include "Identity/IdentityContentWindow.h"
#include "Platform/MountLayer.h"
#include "Store/IdentityEvidence.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>

namespace tarvo {

class IdentityLocatorProvider final {
public:
    struct Options {
        std::shared_ptr<const MountLayer> mounts = MountLayer::system();
        // Where window hashes are reused across providers; null reads every file's content.
        IdentityContentHashCache* contentHashes = &IdentityContentHashCache::shared();
        // Runs after a capture read its evidence and before it re-reads the object (tests use it
        // to change the file in between).
        std::function<void(const QString& path)> beforeRevalidation{};
    };

    IdentityLocatorProvider();
    explicit IdentityLocatorProvider(Options options);

    // The volume holding what `path` names, symbolic links followed.
    std::expected<IdentityVolumeCapability, IdentityCaptureError> volumeCapability(const QString& path);

    std::expected<IdentityLocatorCapture, IdentityCaptureError> capture(const QString& path,
                                                                        bool includeDiagnostics = false);
    // One capture per path, in path order, run on all cores while the caller waits; or, when any
    // path fails, batchCaptureFailed with every failure in path order and no captures.
    std::expected<QList<IdentityLocatorCapture>, IdentityCaptureError>
    captureAll(const QStringList& paths, bool includeDiagnostics = false);
    // The same parallel run, every path's own outcome in path order.
    QList<std::expected<IdentityLocatorCapture, IdentityCaptureFailure>>
    captureEach(const QStringList& paths, bool includeDiagnostics = false);

    // The mount layer the provider reads volumes through.
    const MountLayer& mounts() const { return *options_.mounts; }

    static IdentityEvidenceTier capabilityTier(const IdentityVolumeCapability& capability);
    static bool isNetworkFilesystem(const QString& fsTypeName, std::optional<bool> volumeIsLocal);
    // File systems whose inode numbers do not survive a remount and whose cards move between
    // machines: FAT in its spellings, exFAT, and NTFS through the kernel or FUSE.
    static bool isUntrustedRemovableFilesystem(const QString& fsTypeName);

    // A stored generation payload read back through its provider class, and two compared.
    static std::expected<IdentityContentWindow::Generation, IdentityCaptureError>
    decodeGenerationBlob(const QByteArray& blob, const QString& allowedClassName);
    static std::expected<bool, IdentityCaptureError>
    generationBlobsEqual(const QByteArray& first, const QByteArray& second, const QString& allowedClassName);

private:
    std::expected<IdentityVolumeCapability, IdentityCaptureError> capability(std::uint64_t dev,
                                                                             const QString& samplePath);

    Options options_;
    std::mutex cacheLock_;
    QHash<std::uint64_t, IdentityVolumeCapability> volumeCache_;
};

} // namespace tarvo
