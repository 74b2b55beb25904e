/*
 * Plays the system's mount table for the identity tests and supplies their photos, files and
 * journal reads. A volume that a test adds becomes a table row, and the row's mount ID leads back
 * to that volume when its UUID, label, removable flag or device type is asked for. Table reads
 * return a copy, so adding or removing a volume shows only in later reads.
 */
#include "IdentityTestSupport.h"

#include "Store/Database.h"

#include <QFile>
#include <QJsonDocument>

namespace tarvo::test {

// This first row gets mount ID 100, the parent that add() gives to every row, this one included.
FakeMountLayer::FakeMountLayer()
{
    add({QStringLiteral("/"), QStringLiteral("ext4"), QStringLiteral("/dev/vda1"),
         QStringLiteral("root-uuid"), std::nullopt, false});
}

void FakeMountLayer::add(const Volume& volume)
{
    VolumeRoots::MountInfoRow row;
    // Counted over every volume ever added, so a volume added after a removal gets a fresh id.
    row.mountID = 100 + static_cast<int>(volumes_.size());
    row.parentID = 100;
    row.major = 8;
    // The size is read before the insert, so the first volume a test adds becomes mount 101 on
    // device 8:1.
    row.minor = static_cast<std::uint32_t>(volumes_.size());
    row.root = QStringLiteral("/");
    row.mountPoint = volume.mountPoint;
    row.mountOptions = volume.options;
    row.superOptions = volume.superOptions;
    row.fsType = volume.fsType;
    row.source = volume.source;
    volumes_.insert(row.mountID, volume);
    rows_.append(row);
}

void FakeMountLayer::remove(const QString& mountPoint)
{
    // Only the table row goes. The entry in volumes_ stays, so questions about a row read earlier
    // still get their answers.
    rows_.removeIf([&](const VolumeRoots::MountInfoRow& row) { return row.mountPoint == mountPoint; });
}

std::expected<QList<VolumeRoots::MountInfoRow>, int> FakeMountLayer::mounts() const
{
    // Counted before the error check, so failed reads are included.
    ++tableReads;
    if (tableErrno)
        return std::unexpected(*tableErrno);
    return rows_;
}

std::optional<QString> FakeMountLayer::volumeUUID(const VolumeRoots::MountInfoRow& mount) const
{
    // An unknown mount ID yields a default Volume, and so no UUID.
    return volumes_.value(mount.mountID).uuid;
}

std::optional<QString> FakeMountLayer::volumeLabel(const VolumeRoots::MountInfoRow& mount) const
{
    return volumes_.value(mount.mountID).label;
}

std::optional<bool> FakeMountLayer::isRemovable(const VolumeRoots::MountInfoRow& mount) const
{
    return volumes_.value(mount.mountID).removable;
}

std::optional<QString> FakeMountLayer::deviceFilesystemType(const VolumeRoots::MountInfoRow& mount) const
{
    return volumes_.value(mount.mountID).deviceType;
}

std::shared_ptr<FakeMountLayer> fakeLayerWith(const FakeMountLayer::Volume& volume)
{
    auto layer = std::make_shared<FakeMountLayer>();
    layer->add(volume);
    return layer;
}

Asset identityAsset(const QString& id, const QString& path)
{
    Asset asset;
    asset.id = id;
    asset.url = path;
    asset.size = 10;
    asset.mtimeMs = 1000;
    return asset;
}

IdentityCatalogEntry activePhoto(const QString& id, const QString& path,
                                 QList<IdentityLocatorRecord> locators)
{
    return {identityAsset(id, path),
            {id, path, path, IdentityLocationState::active, std::nullopt},
            std::move(locators)};
}

bool writePattern(const QString& path, qint64 size, char seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray chunk(64 * 1024, 0);
    for (qint64 done = 0; done < size;) {
        // The byte at position p is seed + p % 251, counted over the whole file, so chunk borders
        // leave no mark in the pattern.
        for (qsizetype i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>(seed + (done + i) % 251);
        // The last piece may be shorter than a chunk; a size of 0 leaves an empty file.
        const qint64 n = std::min<qint64>(chunk.size(), size - done);
        if (file.write(chunk.constData(), n) != n)
            return false;
        done += n;
    }
    return true;
}

QStringList journalKinds(Database& database)
{
    QStringList kinds;
    const auto journal = database.identityRelinkJournal();
    for (const IdentityRelinkJournalRecord& record : *journal)
        kinds.append(record.kind);
    return kinds;
}

QJsonObject lastJournalPayload(Database& database)
{
    // The journal must hold at least one entry, because back() needs one.
    return QJsonDocument::fromJson(database.identityRelinkJournal()->back().payloadJSON.toUtf8()).object();
}

} // namespace tarvo::test
