#pragma once
// The evidence of a whole scanned folder, as the scan merge hands it to a reconcile: one capture
// per scanned file, turned into locators, filed under the file's path.
//
// One file that cannot be captured (still being copied, deleted after the scan) does not fail the
// folder: it leaves the snapshot's photos and joins its failed examinations, so the reconcile
// protects its photo as missing and vetoes relocations as an incomplete scan, while the rest of
// the folder merges.

#include "Identity/IdentityLocatorProvider.h"
#include "Scan/Scanner.h"
#include "Store/IdentityReconcilePlan.h"

#include <QHash>
#include <QList>
#include <QString>

namespace tarvo::IdentityScanEvidence {

struct Captured {
    Scanner::Snapshot snapshot; // the photos captured, with size and time as the capture read them
    QHash<QString, IdentityScanEntry> entries; // by path
    QList<IdentityCaptureFailure> failures;    // the files dropped, in scan order
};

// `observedAt` is the time the locators carry (seconds since 1970).
Captured capture(const Scanner::Snapshot& snapshot, IdentityLocatorProvider& provider, double observedAt);

} // namespace tarvo::IdentityScanEvidence
