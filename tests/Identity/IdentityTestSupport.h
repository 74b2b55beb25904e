#pragma once
// A mount layer that shows the volumes a test asks for, and small file helpers.

#include "Identity/IdentityLocatorProvider.h"
#include "Platform/MountLayer.h"
#include "Store/IdentityReconcilePlan.h"

#include <QDir>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <optional>

namespace tarvo {
class Database;
} // namespace tarvo

namespace tarvo::test {

class FakeMountLayer final : public MountLayer {
public:
    struct Volume {
        QString mountPoint;
        QString fsType;
        QString source;
        std::optional<QString> uuid{};
        std::optional<QString> label{};
        std::optional<bool> removable{};
        QStringList options{QStringLiteral("rw")};
        QStringList superOptions{};
        std::optional<QString> deviceType{}; // what udev says is on the volume's device
    };

    // "/" is an ext4 volume with a UUID unless a test adds its own row for it.
    FakeMountLayer();
    void add(const Volume& volume);
    // Takes the volumes at `mountPoint` out of the table, as an unmount does.
    void remove(const QString& mountPoint);

    std::expected<QList<VolumeRoots::MountInfoRow>, int> mounts() const override;
    std::optional<int> mountID(const QByteArray&) const override { return std::nullopt; }
    std::optional<QString> volumeUUID(const VolumeRoots::MountInfoRow& mount) const override;
    std::optional<QString> volumeLabel(const VolumeRoots::MountInfoRow& mount) const override;
    std::optional<bool> isRemovable(const VolumeRoots::MountInfoRow& mount) const override;
    std::optional<QString> deviceFilesystemType(const VolumeRoots::MountInfoRow& mount) const override;

    int lstatErrno(const QByteArray& path) const override
    {
        const auto denied = probeErrors.constFind(QString::fromUtf8(path));
        return denied != probeErrors.cend() ? *denied : MountLayer::lstatErrno(path);
    }

    std::optional<int> tableErrno;   // the mount table cannot be read
    QHash<QString, int> probeErrors; // paths whose lstat fails with the errno given
    mutable std::atomic<int> tableReads{0};

private:
    QList<VolumeRoots::MountInfoRow> rows_;
    QHash<int, Volume> volumes_;
};

// A fake layer whose only extra volume is `mountPoint`.
std::shared_ptr<FakeMountLayer> fakeLayerWith(const FakeMountLayer::Volume& volume);

// A temporary tree that the fake mount layer shows as a trusted ext4 volume with the UUID "vol".
struct TrustedVolumeTree {
    QTemporaryDir dir;
    QString root = QDir(dir.path()).canonicalPath();
    std::shared_ptr<FakeMountLayer> layer =
        fakeLayerWith({root, QStringLiteral("ext4"), QStringLiteral("/dev/sdc1"), QStringLiteral("vol")});
    IdentityLocatorProvider::Options options{layer, nullptr};
};

// A photo record of 10 bytes modified at 1000 ms, and an active catalogue photo made of it.
Asset identityAsset(const QString& id, const QString& path);
IdentityCatalogEntry activePhoto(const QString& id, const QString& path,
                                 QList<IdentityLocatorRecord> locators);

// Writes `size` bytes made from `seed` to `path`; false on failure.
bool writePattern(const QString& path, qint64 size, char seed);

// The kinds of the identity journal's entries, oldest first, and the newest entry's payload.
QStringList journalKinds(Database& database);
QJsonObject lastJournalPayload(Database& database);

} // namespace tarvo::test
