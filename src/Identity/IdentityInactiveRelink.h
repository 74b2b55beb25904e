#pragma once
// Bringing back a photo that a reconcile proved gone: only the user does it, by choosing the file
// and confirming the one inactive photo it matches. The search only reads; the confirmation
// checks everything again inside one write transaction, reactivates the photo at the file's path
// with its decisions, stores the file's evidence under it, lets its sidecar's provenance follow
// and journals the relink. Failures that point at a changing file system open the identity
// circuit breaker and are journalled. Each call holds the catalogue lock for its whole run.

#include "Identity/IdentityLocatorProvider.h"
#include "Identity/IdentityOperationError.h"
#include "Store/Database.h"
#include "Store/IdentityReconcilePlan.h"
#include "Store/IdentityTypes.h"

#include <QList>
#include <QProcessEnvironment>

#include <expected>

namespace tarvo::IdentityInactiveRelink {

// The inactive photos whose non-revision evidence equals the file's (not empty), whose revision
// continues unchanged, and whose old location is proven gone from its mounted volume; sorted by
// last known path. Empty when an active photo already holds the file's path. `scan` is the chosen
// file as observed: its path, the path identifier, its capture's size, time, locators and device.
std::expected<QList<IdentityInactiveRelinkCandidate>, IdentityOperationError>
candidates(Database& database, const IdentityScanEntry& scan,
           const IdentityLocatorProvider::Options& options = {});

// Relinks the candidate's photo to the scanned file in mode auto with the breaker closed, and
// returns the photo as the catalogue now holds it. Nothing remains of a failed relink; a
// destination collision, a source that is no longer proven gone, or a failed application also
// opens the breaker and journals "explicit_inactive_relink_failure".
std::expected<Asset, IdentityOperationError>
confirm(Database& database, const IdentityInactiveRelinkCandidate& candidate, const IdentityScanEntry& scan,
        const QProcessEnvironment& environment, const IdentityLocatorProvider::Options& options = {});

} // namespace tarvo::IdentityInactiveRelink
