/*
 * Decides for each move whether its old path is proven empty, still holds the catalogued photo, or
 * neither can be shown. sourceStatuses indexes the catalogue by asset ID and passes each move to
 * sourceAbsenceStatus, whose lstat of the old path picks the branch: presentStatus captures the
 * file again and compares it with the catalogue, absentStatus finds out which volume is mounted
 * there. If that is not the expected one, remountedAtDestination looks for it at the move's new
 * path. options.mounts must be set, since it is used without a test.
 */
#include "Identity/IdentitySourceChecks.h"

#include "Identity/IdentityMountedRoot.h"
#include "Identity/IdentityReconciler.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSet>

#include <cerrno>

namespace tarvo::IdentitySourceChecks {

namespace {

// These two errors say that the path leads to nothing: an entry is missing, or a parent is not a
// directory. Others, such as EACCES or EIO, leave open whether a file is there.
bool provesAbsence(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

// "/a/b" gives "/a"; "/a" and "/" both give "/", so a caller that climbs must stop at the root
// itself.
QString parentOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

IdentitySourceAbsenceStatus presentStatus(const QString& source, const IdentityCatalogEntry& entry,
                                          const IdentityLocatorProvider::Options& options)
{
    auto scan = freshSourceScan(source, entry.asset, options);
    if (!scan)
        return IdentitySourceAbsenceStatus::unproven;
    if (!IdentityReconciler::providerEvidenceMatches(scan->locators, entry.locators))
        return IdentitySourceAbsenceStatus::unproven;
    // The locators above tell whether this is the same object; continuity tells whether its
    // content is still the catalogued revision. An error here counts as unproven.
    const auto continuity = IdentityReconciler::revisionContinuity(*scan, entry);
    if (!continuity || *continuity != IdentityRevisionContinuity::unchanged)
        return IdentitySourceAbsenceStatus::unproven;
    return IdentitySourceAbsenceStatus::sameCatalogObjectPresent;
}

// The path of `path` inside the volume mounted at `mountPoint`; nothing when it lies elsewhere.
std::optional<QString> insideMount(const QString& path, const QString& mountPoint)
{
    // The closing slash keeps siblings apart: for mount point /mnt/a, /mnt/a/x.jpg gives x.jpg
    // while /mnt/ab/x.jpg gives nothing.
    const QString prefix = mountPoint.endsWith(u'/') ? mountPoint : mountPoint + u'/';
    if (!path.startsWith(prefix) || path.size() == prefix.size())
        return std::nullopt;
    return path.mid(prefix.size());
}

// The photo's volume was mounted again under another path: it is not where the photo's old path
// leads, it holds the move's destination at the very place inside it where the old path had the
// photo, and no other mounted local volume claims its UUID. Then nothing of that volume can be at
// the old path, whatever its file system's own identifiers are worth.
bool remountedAtDestination(const IdentityRelinkMove& move, const IdentityMountedRootObservation& atSource,
                            const QString& expected, const IdentityLocatorProvider::Options& options)
{
    // A missing volumeKey compares unequal, so the search goes on when the volume at the source
    // has no known key.
    if (atSource.volumeKey == expected)
        return false;
    // A provider of its own: its volume cache is by device number, and it describes volumes anew.
    IdentityLocatorProvider provider(options);
    const auto volume = provider.volumeCapability(parentOf(move.toPath));
    if (!volume || volume->volumeUUID != expected || volume->isNetwork)
        return false;
    const std::optional<QString> inside = insideMount(move.toPath, volume->mountPoint);
    // With mount point /mnt/b, a move from /mnt/a/d/x.jpg to /mnt/b/d/x.jpg has d/x.jpg inside,
    // and the old path ends in the same part. The size test wants something before that part: an
    // old path of only /d/x.jpg has 8 characters against 7 + 1 and is refused.
    if (!inside || !move.fromPath.endsWith(u'/' + *inside) || move.fromPath.size() <= inside->size() + 1)
        return false;
    return IdentityMountedRoot::volumeIdentityIsUnique(provider.mounts(), expected);
}

IdentitySourceAbsenceStatus absentStatus(const IdentityRelinkMove& move, const IdentityCatalogEntry& entry,
                                         const IdentityLocatorProvider::Options& options)
{
    const QSet<QString> expected = IdentityReconciler::volumeKeys(entry.locators);
    // With no volume key, or with several, there is no single volume whose presence could prove
    // anything.
    if (expected.size() != 1)
        return IdentitySourceAbsenceStatus::unproven;
    // The nearest folder that still exists says which volume is mounted there now.
    QString ancestor = parentOf(move.fromPath);
    // Climbs one folder a turn: if only /mnt exists, /mnt/a/d is tried, then /mnt/a, then /mnt.
    // The root is its own parent, so without the test for it the loop would not end when the root
    // cannot be read.
    for (;;) {
        const int error = options.mounts->lstatErrno(ancestor.toUtf8());
        if (error == 0)
            break;
        if (!provesAbsence(error) || ancestor == u"/")
            return IdentitySourceAbsenceStatus::unproven;
        ancestor = parentOf(ancestor);
    }
    IdentityLocatorProvider provider(options);
    const auto observation = IdentityMountedRoot::capture(ancestor, provider);
    if (!observation)
        return IdentitySourceAbsenceStatus::unproven;
    if (observation->allowsMissingDeactivation && observation->volumeKey &&
        QSet<QString>{*observation->volumeKey} == expected)
        return IdentitySourceAbsenceStatus::absentOnExpectedMountedVolume;
    // Also reached when the expected volume is mounted here but does not permit deactivation; the
    // equal keys then make this false and the result stays unproven.
    if (remountedAtDestination(move, *observation, *expected.cbegin(), options))
        return IdentitySourceAbsenceStatus::absentOnExpectedMountedVolume;
    return IdentitySourceAbsenceStatus::unproven;
}

} // namespace

std::expected<IdentityScanEntry, IdentityCaptureError>
freshSourceScan(const QString& path, const Asset& proposed, const IdentityLocatorProvider::Options& options)
{
    IdentityLocatorProvider::Options fresh = options;
    // Only the copy loses beforeRevalidation; the caller's options keep it.
    fresh.beforeRevalidation = {};
    IdentityLocatorProvider provider(fresh);
    auto capture = provider.capture(path);
    if (!capture)
        return std::unexpected(capture.error());
    Asset asset = proposed;
    const QFileInfo info(path);
    asset.url = path;
    asset.filename = info.fileName();
    // The extension is kept in lower case with its dot: A.JPG gives .jpg, a name without a suffix
    // an empty string.
    asset.ext = info.suffix().isEmpty() ? QString() : QStringLiteral(".") + info.suffix().toLower();
    asset.size = capture->size;
    asset.mtimeMs = capture->mtimeMs;
    const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    return IdentityScanEntry{asset, IdentityLocatorRecord::shadowRecords(proposed.id, *capture, now),
                             capture->dev};
}

IdentitySourceAbsenceStatus
sourceAbsenceStatus(const IdentityRelinkMove& move,
                    const QHash<QString, const IdentityCatalogEntry*>& catalogByID,
                    const IdentityLocatorProvider::Options& options)
{
    // Null for an asset ID the catalogue list does not hold; both branches below then answer
    // unproven.
    const IdentityCatalogEntry* entry = catalogByID.value(move.assetID);
    const int error = options.mounts->lstatErrno(move.fromPath.toUtf8());
    if (error == 0)
        return entry ? presentStatus(move.fromPath, *entry, options) : IdentitySourceAbsenceStatus::unproven;
    if (!provesAbsence(error) || !entry)
        return IdentitySourceAbsenceStatus::unproven;
    return absentStatus(move, *entry, options);
}

QList<IdentitySourceAbsenceStatus> sourceStatuses(const QList<IdentityRelinkMove>& moves,
                                                  const QList<IdentityCatalogEntry>& catalog,
                                                  const IdentityLocatorProvider::Options& options)
{
    QHash<QString, const IdentityCatalogEntry*> byID;
    // The index points into catalog, which must stay unchanged until the statuses are made. Should
    // an asset ID occur twice, the later entry wins.
    for (const IdentityCatalogEntry& entry : catalog)
        byID.insert(entry.location.assetID, &entry);
    QList<IdentitySourceAbsenceStatus> statuses;
    // One status for each move, at the same position as the move.
    for (const IdentityRelinkMove& move : moves)
        statuses.append(sourceAbsenceStatus(move, byID, options));
    return statuses;
}

} // namespace tarvo::IdentitySourceChecks
