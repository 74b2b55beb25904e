#pragma once
// Before a move from one path to another is accepted, the catalogue looks at the source again: a
// copy on a second disk carries the same evidence while the catalogued file is still in place.
// The checks read the file system at that moment and never fail: anything not proven is unproven.

#include "Identity/IdentityLocatorProvider.h"
#include "Store/IdentityReconcilePlan.h"
#include "Store/IdentityTypes.h"

#include <QHash>
#include <QList>
#include <QString>

#include <expected>

namespace tarvo {

enum class IdentitySourceAbsenceStatus { absentOnExpectedMountedVolume, sameCatalogObjectPresent, unproven };

namespace IdentitySourceChecks {

// Evidence of the file now at `path`, as the proposed photo (its identifier, decisions and
// metadata kept; location, size and time as captured). A fresh provider reads the volume afresh.
std::expected<IdentityScanEntry, IdentityCaptureError>
freshSourceScan(const QString& path, const Asset& proposed, const IdentityLocatorProvider::Options& options);

// sameCatalogObjectPresent: the source holds the catalogued object, unchanged. absentOn...: nothing
// is there, and either the nearest existing folder lies on a volume that permits deactivating
// missing photos and whose UUID is the photo's one expected volume key, or that volume is mounted
// under another path now, once, and holds the move's destination at the same place inside it (a
// card put back in under another mount point).
IdentitySourceAbsenceStatus
sourceAbsenceStatus(const IdentityRelinkMove& move,
                    const QHash<QString, const IdentityCatalogEntry*>& catalogByID,
                    const IdentityLocatorProvider::Options& options);
QList<IdentitySourceAbsenceStatus> sourceStatuses(const QList<IdentityRelinkMove>& moves,
                                                  const QList<IdentityCatalogEntry>& catalog,
                                                  const IdentityLocatorProvider::Options& options);

} // namespace IdentitySourceChecks

} // namespace tarvo
