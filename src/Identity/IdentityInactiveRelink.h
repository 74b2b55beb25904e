#pragma once
// Bringing back a photo that a reconcile proved gone: only the user does it, by choosing the file
// and confirming the one inactive photo it matches. The search only reads; the confirmation
// checks everything again inside one write transaction, reactivates the photo at the file's path
// with its decisions, stores the file's evidence under it, lets its sidecar's provenance follow
// and journals the relink. A photo brought back where a scan has meanwhile catalogued the same
// file anew takes that path over from the new, undecided photo, which is retired: otherwise a
// photo sorted into a subfolder of its shoot, or put back where it was, could never get its
// decisions back. Failures that point at a changing file system open the identity circuit
// breaker and are journalled. Each call holds the catalogue lock for its whole run.

#include "Identity/IdentityLocatorProvider.h"
#include "Identity/IdentityOperationError.h"
#include "Store/Database.h"
#include "Store/IdentityReconcilePlan.h"
#include "Store/IdentityTypes.h"

#include <QList>
#include <QProcessEnvironment>

#include <expected>
#include <optional>

namespace tarvo::IdentityInactiveRelink {

// What a search for a chosen file found.
struct Search {
    QList<IdentityInactiveRelinkCandidate> candidates;
    // The photo catalogued for this very file at its path that has a decision of its own (a
    // rating, label or pick), while inactive photos match the file: it is never replaced, so
    // nothing is offered.
    std::optional<QString> decidedHolderID;
    // With `decidedHolderID`: the inactive photos with decisions of their own that match the file,
    // whose decisions wait for it.
    QList<Asset> waiting;
    bool operator==(const Search&) const = default;
};

// The inactive photos whose non-revision evidence equals the file's (not empty), whose revision
// continues unchanged, and whose old location is proven gone from its mounted volume, or, when the
// file is back at that very location, holds this same file; sorted by last known path. A path that
// an active photo holds is offered only when that photo is one a scan catalogued for this very
// file (its evidence is the file's) and it carries no decision: the candidates then name it to be
// retired. Inactive photos without decisions are left out when one with decisions matches.
// `scan` is the chosen file as observed: its path, the path identifier, its capture's size, time,
// locators and device.
std::expected<Search, IdentityOperationError>
candidates(Database& database, const IdentityScanEntry& scan,
           const IdentityLocatorProvider::Options& options = {});

// How many inactive photos with a decision (a rating, label or pick) have the evidence of an active,
// undecided photo at or under `folder`: decisions that wait while their file was catalogued anew,
// which the relink sheet can bring back; none outside mode auto, where the sheet relinks nothing.
// Reads only.
std::expected<qsizetype, IdentityOperationError> waitingDecisions(Database& database, const QString& folder,
                                                                  const QProcessEnvironment& environment);

// Relinks the candidate's photo to the scanned file in mode auto with the breaker closed, retiring
// the undecided photo the candidate names at that path in the same transaction, and returns the
// photo as the catalogue now holds it. Nothing remains of a failed relink; a
// destination collision, a source that is no longer proven gone, or a failed application also
// opens the breaker and journals "explicit_inactive_relink_failure".
std::expected<Asset, IdentityOperationError>
confirm(Database& database, const IdentityInactiveRelinkCandidate& candidate, const IdentityScanEntry& scan,
        const QProcessEnvironment& environment, const IdentityLocatorProvider::Options& options = {});

} // namespace tarvo::IdentityInactiveRelink
