#pragma once
// The evidence that a scanned folder is still the same mounted volume and the same set of files
// when the catalogue commits: one observation of the root, and the first observation of a scan
// kept for comparison with a final one.

#include "Identity/IdentityLocatorProvider.h"
#include "Scan/Scanner.h"
#include "Store/IdentityReconcilePlan.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <expected>
#include <optional>

namespace tarvo {

namespace IdentityMountedRoot {

// The observation of a folder's root. Never permits an automatic relink. Missing photos may be
// deactivated only on a trusted local volume with a UUID that exactly one mounted local volume
// reports (bind mounts and subvolumes of one file system count once).
std::expected<IdentityMountedRootObservation, IdentityCaptureError>
capture(const QString& root, IdentityLocatorProvider& provider);

// Exactly one mounted local volume reports the UUID (bind mounts and subvolumes of one file system
// count once); never for an absent or empty UUID.
bool volumeIdentityIsUnique(const MountLayer& mounts, const std::optional<QString>& uuid);

} // namespace IdentityMountedRoot

struct IdentityPrecommitEvidence {
    Scanner::Snapshot firstSnapshot;
    QHash<QString, IdentityScanEntry> firstLocators;
    IdentityMountedRootObservation rootBefore;
    IdentityMountedRootObservation rootAfter;
    bool watcherStable = false;
    bool refreshPendingAtStart = false;

    // Whether a final observation shows exactly what the first one did: complete scans without
    // failed examinations, equal roots, the same files in the same order with the same sizes, time
    // bit patterns, device numbers and evidence.
    bool isStable(const Scanner::Snapshot& finalSnapshot,
                  const QHash<QString, IdentityScanEntry>& finalLocators,
                  const IdentityMountedRootObservation& finalRoot) const;

    bool operator==(const IdentityPrecommitEvidence&) const = default;
};

} // namespace tarvo
