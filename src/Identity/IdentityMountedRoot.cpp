/*
 * Condenses the volume under a scanned folder into a root observation, and decides whether two
 * observations of a scan agree closely enough to commit. The capture asks the provider for the
 * volume's capability and turns it into keys and permissions; the uniqueness test adds the one
 * answer that needs the whole mount table. The stability check works later on stored values alone
 * and gives up at the first difference. Failures and missing facts lead to an error or a refusal,
 * not to a permission.
 */
#include "Identity/IdentityMountedRoot.h"

#include "Store/Database.h"

#include <QSet>

#include <bit>

namespace tarvo {

namespace {

// What a mount shows the volume as: its disk (the source device of a bind mount or a btrfs
// subvolume is the same even where the kernel gives the mount an anonymous device number).
QString underlyingVolume(const VolumeRoots::MountInfoRow& row)
{
    // A device path names the disk itself, so /dev/sda1 mounted in two places gives one name.
    // Other sources fall back to the device number, such as 0:45.
    if (row.source.startsWith(u'/'))
        return row.source;
    return QStringLiteral("%1:%2").arg(row.major).arg(row.minor);
}

// Compares bits, not values: 0.0 and -0.0 differ, and no rounding tolerance applies.
bool sameTime(double a, double b)
{
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

} // namespace

bool IdentityMountedRoot::volumeIdentityIsUnique(const MountLayer& mounts, const std::optional<QString>& uuid)
{
    if (!uuid || uuid->isEmpty())
        return false;
    // An unreadable mount table counts as not unique, which withholds deactivation.
    const auto table = mounts.mounts();
    if (!table)
        return false;
    QSet<QString> volumes;
    for (const VolumeRoots::MountInfoRow& row : *table) {
        if (IdentityLocatorProvider::isNetworkFilesystem(row.fsType, true) || mounts.volumeUUID(row) != uuid)
            continue;
        volumes.insert(underlyingVolume(row));
    }
    // Two mounts of /dev/sda1 leave one name and pass; a copy on /dev/sdb1 with the same UUID
    // makes two and fails. A UUID that no counted mount reports leaves zero and fails too.
    return volumes.size() == 1;
}

std::expected<IdentityMountedRootObservation, IdentityCaptureError>
IdentityMountedRoot::capture(const QString& root, IdentityLocatorProvider& provider)
{
    IdentityMountedRootObservation observation;
    observation.rootPath = Scanner::canonicalPath(root);
    const auto capability = provider.volumeCapability(observation.rootPath);
    if (!capability)
        return std::unexpected(capability.error());
    // Lower-cased because the comparisons below use lower-case names.
    observation.filesystem = capability->judgedFilesystem().toLower();
    const bool untrusted =
        IdentityLocatorProvider::capabilityTier(*capability) == IdentityEvidenceTier::autoOff ||
        capability->isNetwork || observation.filesystem == u"exfat" || observation.filesystem == u"msdos";
    // The mount table is read only once the volume has passed the trust test.
    observation.allowsMissingDeactivation =
        !untrusted && volumeIdentityIsUnique(provider.mounts(), capability->volumeUUID);
    observation.allowsAutomaticRelink = false;
    observation.targetVolumeSessionKey = capability->dev;
    observation.volumeKey = capability->volumeUUID;
    observation.mountPoint = capability->mountPoint;
    return observation;
}

bool IdentityPrecommitEvidence::isStable(const Scanner::Snapshot& finalSnapshot,
                                         const QHash<QString, IdentityScanEntry>& finalLocators,
                                         const IdentityMountedRootObservation& finalRoot) const
{
    if (!watcherStable || refreshPendingAtStart)
        return false;
    if (!firstSnapshot.complete || !finalSnapshot.complete)
        return false;
    if (!firstSnapshot.statFailures.isEmpty() || !finalSnapshot.statFailures.isEmpty())
        return false;
    // All three observations of the root must agree, so a volume exchanged during or after the
    // first scan is noticed.
    if (!(rootBefore == rootAfter) || !(rootAfter == finalRoot))
        return false;
    // Equal asset counts also keep the index into the final list within range below.
    if (firstSnapshot.assets.size() != finalSnapshot.assets.size() ||
        firstLocators.size() != finalLocators.size())
        return false;
    for (qsizetype i = 0; i < firstSnapshot.assets.size(); ++i) {
        const Asset& first = firstSnapshot.assets[i];
        const Asset& last = finalSnapshot.assets[i];
        if (first.url != last.url || first.size != last.size || !sameTime(first.mtimeMs, last.mtimeMs))
            return false;
        const auto a = firstLocators.constFind(first.url);
        const auto b = finalLocators.constFind(last.url);
        // A file without locators on either side makes the result unstable; absence on both sides
        // does not count as agreement.
        if (a == firstLocators.cend() || b == finalLocators.cend() ||
            !Database::identityScanObservationsEquivalent(*a, *b))
            return false;
    }
    return true;
}

} // namespace tarvo
