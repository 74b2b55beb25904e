// Stage 2 of a reconcile: an initial match for every scanned file, in scan order. The first rule
// that applies decides the file; refusals become conflicts, never errors.
#include "Identity/IdentityLocatorProvider.h"
#include "Identity/IdentityReconcilerStages.h"
#include "Store/IdentityEvidence.h"

#include <cmath>

namespace tarvo::IdentityReconciler::Stages {

namespace {

using Reason = IdentityReconcileConflictReason;
using Classification = IdentityReconcileClassification;

bool hasUnboundStrongLocator(const QList<IdentityLocatorRecord>& locators)
{
    for (const IdentityLocatorRecord& locator : locators)
        if (locator.strength == IdentityLocatorStrength::strong && isBlankVolumeKey(locator.volumeKey))
            return true;
    return false;
}

bool touchesVolumes(const QSet<LocatorKey>& keys, const QSet<QString>& volumes)
{
    for (const LocatorKey& key : keys)
        if (key.volumeKey && volumes.contains(*key.volumeKey))
            return true;
    return false;
}

bool uniquelyBound(const QSet<LocatorKey>& keys, const QString& assetID,
                   const QHash<LocatorKey, QStringList>& catalogIDsByStrongKey)
{
    for (const LocatorKey& key : keys) {
        const auto found = catalogIDsByStrongKey.constFind(key);
        if (found == catalogIDsByStrongKey.cend() || found->size() != 1 || found->front() != assetID)
            return false;
    }
    return true;
}

bool sameRevision(const Asset& a, const Asset& b)
{
    return a.size == b.size && std::fabs(a.mtimeMs - b.mtimeMs) < 1.0;
}

bool hasRevisionLocator(const QList<IdentityLocatorRecord>& locators)
{
    for (const IdentityLocatorRecord& locator : locators)
        if (locator.strength == IdentityLocatorStrength::revision)
            return true;
    return false;
}

// Whether a side's evidence was captured on FAT, exFAT or NTFS, whose inode numbers do not survive
// a remount: the file-system prefix of its volume-bound kinds tells.
bool capturedOnUntrustedVolume(const QList<IdentityLocatorRecord>& locators)
{
    for (const IdentityLocatorRecord& locator : locators) {
        if (locator.kind == QLatin1String(IdentityLocatorKinds::statTarget))
            continue;
        const QString prefix = locator.kind.section(u'.', 0, 0);
        if (IdentityLocatorKinds::isCaptureKind(locator.kind) &&
            IdentityLocatorProvider::isUntrustedRemovableFilesystem(prefix))
            return true;
    }
    return false;
}

std::optional<QByteArray> statTargetDevice(const QList<IdentityLocatorRecord>& locators)
{
    for (const IdentityLocatorRecord& locator : locators)
        if (locator.kind == QLatin1String(IdentityLocatorKinds::statTarget))
            return IdentityLocatorKinds::statTargetDevice(locator.payload);
    return std::nullopt;
}

// The supporting evidence of a file and the photo at its path, for the replacement test only. A
// card plugged in again gets a new device number, and FAT-like file systems hand out new inode
// numbers at every mount, so there the stat target says nothing about replacement and is left out.
std::pair<QList<IdentityLocatorRecord>, QList<IdentityLocatorRecord>>
replacementEvidence(const QList<IdentityLocatorRecord>& scan, const QList<IdentityLocatorRecord>& catalog)
{
    QList<IdentityLocatorRecord> scanSupport = supportingEvidence(scan);
    QList<IdentityLocatorRecord> catalogSupport = supportingEvidence(catalog);
    const auto scanDevice = statTargetDevice(scanSupport), catalogDevice = statTargetDevice(catalogSupport);
    const bool deviceDiffers = scanDevice && catalogDevice && *scanDevice != *catalogDevice;
    if (deviceDiffers || capturedOnUntrustedVolume(scan) || capturedOnUntrustedVolume(catalog)) {
        const auto isStatTarget = [](const IdentityLocatorRecord& r) {
            return r.kind == QLatin1String(IdentityLocatorKinds::statTarget);
        };
        scanSupport.removeIf(isStatTarget);
        catalogSupport.removeIf(isStatTarget);
    }
    return {scanSupport, catalogSupport};
}

// Continuity, with a decoding failure thrown to end the whole reconcile.
IdentityRevisionContinuity continuity(const IdentityScanEntry& scan, const IdentityCatalogEntry& catalog)
{
    auto result = revisionContinuity(scan, catalog);
    if (!result)
        throw result.error();
    return *result;
}

InitialMatch conflictMatch(Reason reason, QSet<QString> referenced)
{
    return {Classification::conflict(reason), std::nullopt, std::move(referenced)};
}

InitialMatch boundMatch(Classification classification, const QString& id, QSet<QString> referenced)
{
    return {std::move(classification), id, std::move(referenced)};
}

InitialMatch classifyOne(Working& w, qsizetype i)
{
    const IdentityScanEntry& scan = w.scans[i];
    const QString& path = scan.asset.url;
    const IdentityCatalogEntry* atPath = w.catalogByPath.value(path);
    const QSet<QString> idsAtPath = atPath ? QSet<QString>{atPath->location.assetID} : QSet<QString>{};
    const QSet<LocatorKey>& keys = w.scanStrongKeys[i];
    const auto refuse = [&](Reason reason, const QSet<QString>& recorded, const QSet<QString>& referenced) {
        w.record(reason, {path}, recorded);
        return conflictMatch(reason, referenced);
    };

    // Refusals outright.
    if (w.incoherentPaths.contains(path))
        return refuse(Reason::incoherentScanEvidence, idsAtPath, idsAtPath);
    if (hasUnboundStrongLocator(scan.locators) || (atPath && hasUnboundStrongLocator(atPath->locators)))
        return refuse(Reason::unboundStrongLocator, idsAtPath, idsAtPath);
    QSet<QString> candidates;
    for (const LocatorKey& key : keys) {
        const QStringList ids = w.catalogIDsByStrongKey.value(key);
        if (ids.size() == 1)
            candidates.insert(ids.front());
    }
    QSet<QString> referenced = idsAtPath;
    referenced.unite(candidates);
    if (hasDuplicateStrongProvider(scan.locators))
        return refuse(Reason::disagreeingStrongEvidence, referenced, referenced);
    if (!keys.isEmpty() && !scan.targetVolumeSessionKey)
        return refuse(Reason::missingTargetVolumeSession, idsAtPath, idsAtPath);
    if (touchesVolumes(keys, w.multiSessionVolumeKeys))
        return conflictMatch(Reason::duplicateVolumeIdentity, idsAtPath); // recorded for the volume
    if (keys.intersects(w.duplicateStrongKeys))
        return conflictMatch(Reason::duplicateStrongLocator, idsAtPath); // recorded for the key

    // Strong candidates.
    if (candidates.size() >= 2)
        return refuse(Reason::disagreeingStrongEvidence, referenced, referenced);
    if (candidates.size() == 1 && !uniquelyBound(keys, *candidates.cbegin(), w.catalogIDsByStrongKey))
        return refuse(Reason::disagreeingStrongEvidence, referenced, referenced);
    if (candidates.isEmpty() && !keys.isEmpty() && atPath && atPath->locators.isEmpty())
        return refuse(Reason::revisionUnproven, referenced, referenced);

    if (candidates.size() == 1) {
        const QString c = *candidates.cbegin();
        const IdentityCatalogEntry& candidate = *w.catalogByID.value(c);
        if (candidate.location.state == IdentityLocationState::inactive)
            return refuse(Reason::inactiveLocatorMatch, {c}, referenced);
        if (strongEvidenceContradicts(keys, w.catalogStrongKeysByID.value(c)))
            return refuse(Reason::disagreeingStrongEvidence, referenced, referenced);
        const IdentityRevisionContinuity revision = continuity(scan, candidate);
        if (atPath && atPath->location.assetID == c) {
            switch (revision) {
            case IdentityRevisionContinuity::unchanged:
                return boundMatch(Classification::stable(c), c, referenced);
            case IdentityRevisionContinuity::changed:
                return boundMatch(Classification::revised(c), c, referenced);
            case IdentityRevisionContinuity::unproven:
                return refuse(Reason::revisionUnproven, {c}, referenced);
            }
        }
        switch (revision) {
        case IdentityRevisionContinuity::unchanged:
            return boundMatch(
                Classification::relocated(
                    c, candidate.location.path.value_or(candidate.location.lastKnownPath), path),
                c, referenced);
        case IdentityRevisionContinuity::changed:
            return refuse(Reason::revisionChangedDuringRelocation, referenced, referenced);
        case IdentityRevisionContinuity::unproven:
            return refuse(Reason::revisionUnproven, referenced, referenced);
        }
    }

    // No candidate: the file against the photo at its path, if any.
    if (!atPath)
        return {Classification::newFile(), std::nullopt, {}};
    const QString a = atPath->location.assetID;
    const auto byRevision = [&] {
        return sameRevision(scan.asset, atPath->asset) ? boundMatch(Classification::stable(a), a, idsAtPath)
                                                       : boundMatch(Classification::revised(a), a, idsAtPath);
    };
    if (w.mode == IdentityMode::shadow && atPath->locators.isEmpty() && !scan.locators.isEmpty())
        return byRevision();
    const QSet<LocatorKey> catalogKeys = w.catalogStrongKeysByID.value(a);
    if (!keys.isEmpty() && !catalogKeys.isEmpty() && !keys.intersects(catalogKeys))
        return refuse(Reason::replacementAtPath, {a}, idsAtPath);
    if (keys.isEmpty() != catalogKeys.isEmpty())
        return refuse(Reason::revisionUnproven, {a}, idsAtPath);
    const auto [scanSupport, catalogSupport] = replacementEvidence(scan.locators, atPath->locators);
    if ((!scanSupport.isEmpty() || !catalogSupport.isEmpty()) &&
        supportingEvidenceContradicts(scanSupport, catalogSupport))
        return refuse(Reason::replacementAtPath, {a}, idsAtPath);
    if (hasRevisionLocator(scan.locators) || hasRevisionLocator(atPath->locators)) {
        switch (continuity(scan, *atPath)) {
        case IdentityRevisionContinuity::unchanged:
            return boundMatch(Classification::stable(a), a, idsAtPath);
        case IdentityRevisionContinuity::changed:
            return refuse(Reason::replacementAtPath, {a}, idsAtPath);
        case IdentityRevisionContinuity::unproven:
            return refuse(Reason::revisionUnproven, {a}, idsAtPath);
        }
    }
    if (!supportingEvidence(scan.locators).isEmpty() || !supportingEvidence(atPath->locators).isEmpty())
        return refuse(Reason::revisionUnproven, {a}, idsAtPath);
    return byRevision();
}

} // namespace

void classify(Working& w)
{
    w.matches.reserve(w.scans.size());
    for (qsizetype i = 0; i < w.scans.size(); ++i)
        w.matches.append(classifyOne(w, i));
}

} // namespace tarvo::IdentityReconciler::Stages
