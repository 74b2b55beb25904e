#pragma once
// The safeguard around relocations in mode auto: whether one look at a folder is enough to commit
// its reconcile, and the record a refused commit leaves in the relink journal.

#include "Identity/IdentityLocatorProvider.h"
#include "Identity/IdentityOperationError.h"
#include "Scan/Scanner.h"
#include "Store/Database.h"
#include "Store/DatabaseError.h"
#include "Store/IdentityEvidence.h"
#include "Store/IdentityReconcilePlan.h"
#include "Store/IdentityTypes.h"

#include <QHash>
#include <QProcessEnvironment>
#include <QString>

#include <expected>
#include <optional>

namespace tarvo {

// True when the reconcile of this scan would pull decisions in from outside the folder, act on a
// relink suggestion, or deactivate a photo as missing: then a second observation must confirm the
// folder first. Planned as in mode auto with the breaker closed, whatever the catalogue says, and
// against one state of the catalogue. Writes nothing.
std::expected<bool, IdentityOperationError>
identityRequiresPrecommitObservation(Database& database, const Scanner::Snapshot& snapshot,
                                     const QHash<QString, IdentityScanEntry>& scanLocators,
                                     const QString& folder,
                                     const std::optional<IdentityMountedRootObservation>& rootObservation);

// Journals one veto in a transaction of its own, opening the breaker first for the two vetoes that
// waiting cannot cure. On failure nothing of it remains.
std::expected<void, DatabaseError> recordIdentityPrecommitVetoLocked(Database& database,
                                                                     WholeFolderRelinkVeto veto,
                                                                     const QProcessEnvironment& environment);
// The "precommit_veto" row alone, inside the caller's transaction.
std::expected<void, DatabaseError> appendIdentityPrecommitVeto(Database::WriteTransaction& transaction,
                                                               WholeFolderRelinkVeto veto, IdentityMode mode);

} // namespace tarvo
