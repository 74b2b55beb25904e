#pragma once
// What one capture of identity evidence records: the volume that holds the object and the
// object's own identifiers, as plain values. The provider that reads them from the file system
// lives with the identity subsystem; the catalogue only needs the values to build locators.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace tarvo {

// The volume that holds a file. Optional fields are absent when the system does not report them.
struct IdentityVolumeCapability {
    std::uint64_t dev = 0; // the volume's device number, the key of the provider's cache
    QString fsTypeName;    // as the mount table spells it ("ext4", "vfat", "fuseblk", "fuse.sshfs")
    QString mountPoint;
    QString mountSource; // the device or share that is mounted
    std::optional<QString> volumeName;
    std::optional<QString> volumeUUID;
    std::optional<bool> supportsPersistentIDs;
    std::optional<bool> isLocal;
    bool isNetwork = false;
    std::optional<bool> isRemovable;
    std::optional<bool> isReadOnly;
    // The file system behind the type name where a FUSE mount hides it ("exfat" for a card
    // mounted as "fuseblk"); empty means the type name says it. The rules for camera cards read
    // this, while locator kinds keep the type name, so evidence stored earlier still compares.
    QString filesystemKind;

    // The file system the rules judge: the kind, or the type name when no kind is known.
    const QString& judgedFilesystem() const { return filesystemKind.isEmpty() ? fsTypeName : filesystemKind; }

    bool operator==(const IdentityVolumeCapability&) const = default;
};
size_t qHash(const IdentityVolumeCapability& capability, size_t seed = 0) noexcept;

// How far the evidence of a volume may be trusted.
enum class IdentityEvidenceTier { strongCandidate, weak, autoOff };
QString rawValue(IdentityEvidenceTier tier);
std::optional<IdentityEvidenceTier> identityEvidenceTierFromRaw(const QString& raw);

// Everything one capture read about the object behind one path. All stat-derived values come from
// one status call on `statTargetPath`.
struct IdentityLocatorCapture {
    QString path;           // as given
    QString statTargetPath; // `path`, or the fully resolved path when `path` is a symbolic link
    bool viaSymlink = false;
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::uint32_t stGen = 0; // the file system's generation number, 0 where it keeps none
    double birthtimeSec = 0; // 0 where the file system keeps no birth time
    std::int64_t size = 0;
    double mtimeMs = 0; // (seconds + nanoseconds / 1e9) * 1000
    std::optional<std::int64_t> documentIdentifier;
    std::optional<QByteArray> generationBlob;
    std::optional<QString> generationClassName; // present exactly when generationBlob is
    std::optional<QString> fileResourceIdentifierDescription;
    IdentityVolumeCapability volume;

    bool operator==(const IdentityLocatorCapture&) const = default;
};

// One observation of a scanned folder's root: its volume and what the volume's trust permits.
struct IdentityMountedRootObservation {
    QString rootPath;                         // canonical path of the scanned root
    std::uint64_t targetVolumeSessionKey = 0; // the volume's device number while it stays mounted
    std::optional<QString> volumeKey;         // the volume's UUID
    QString filesystem;                       // lower-cased type name
    QString mountPoint;
    bool allowsAutomaticRelink = false;
    bool allowsMissingDeactivation = false;

    bool operator==(const IdentityMountedRootObservation&) const = default;
};

namespace IdentityLocatorKinds {

inline constexpr char statTarget[] = "stat.target.v1";
inline constexpr char docidSuffix[] = ".docid.v1";
inline constexpr char generationSuffix[] = ".generation.v1";

// The {fs} prefix of the volume-bound kinds: the type name lower-cased with everything but
// letters, digits, "-" and "_" dropped; "unknown" when nothing is left.
QString normalizedFilesystemKind(const QString& fsTypeName);
// Whether a kind is one that a capture yields.
bool isCaptureKind(const QString& kind);

// A stat target's payload holds the device number, inode, generation and birth time, 8 bytes
// each. The device number lasts one mount session: a card plugged in again, or a disk found by
// another reader, gets another one for the same files.
QByteArray statTargetDevice(const QByteArray& payload);
QByteArray statTargetWithoutDevice(const QByteArray& payload);

} // namespace IdentityLocatorKinds

} // namespace tarvo
