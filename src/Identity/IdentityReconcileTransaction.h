#pragma once
// Merges one folder scan into the catalogue in identity modes shadow and auto (a plain path
// upsert in mode off): one write transaction decides whether the scan's plan may be applied now,
// must be offered to the user, must wait for a calmer second look, or is refused, and applies it.
// A refusal keeps the journal entries and breaker state it wrote; a failure rolls everything back
// and then opens the circuit breaker and journals the failure, or records a veto, in transactions
// of their own. The catalogue lock is held for the whole call.

#include "Identity/IdentityLocatorProvider.h"
#include "Identity/IdentityMountedRoot.h"
#include "Identity/IdentityPlanApplication.h"
#include "Identity/WholeFolderRelinkPlanner.h"
#include "Scan/Scanner.h"
#include "Store/Database.h"
#include "Store/IdentityReconcilePlan.h"
#include "Store/IdentityTypes.h"

#include <QHash>
#include <QList>
#include <QProcessEnvironment>
#include <QString>

#include <expected>
#include <functional>
#include <optional>
#include <variant>

namespace tarvo {

struct IdentityReconcileArguments {
    Scanner::Snapshot snapshot;
    QHash<QString, IdentityScanEntry> scanLocators; // every scanned file's evidence, by path
    QString folder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    std::optional<IdentityMountedRootObservation> rootObservation;
    std::optional<IdentityPrecommitEvidence> precommit; // the first look, when a second was taken
    std::optional<IdentityRelinkOffer> confirmedOffer;  // the relink this scan is to carry out
    // Whether the folder watcher stayed quiet; may be called from this thread under the lock.
    std::function<bool()> watcherStillStable;
    // The identifier of a new row in mode auto; empty gives 160 random bits.
    std::function<QString(const Asset&)> newID;
    // How source checks read files and volumes.
    IdentityLocatorProvider::Options evidence;
};

std::expected<IdentityReconcileDatabaseResult, IdentityWriteError>
reconcileIdentitySnapshot(Database& database, const IdentityReconcileArguments& arguments);

// ---------------------------------------------------------------- the transaction's parts

// What the body of the transaction fills for the frame around it: the final plan as soon as it
// exists (a failure after it is an apply failure), and a check to run right before the commit.
struct IdentityReconcileSlots {
    std::optional<IdentityReconcilePlan> plan;
    std::function<void()> beforeCommit; // throws like the body
};

// How the body ended without throwing: applied, or refused with what it wrote kept.
using IdentityReconcileTransactionOutcome =
    std::variant<IdentityPlanApplication, IdentityReconcileDatabaseError>;

// Runs inside the frame's write transaction; throws the alternatives of IdentityOperationError,
// after which the frame rolls back.
using IdentityReconcileBody = std::function<IdentityReconcileTransactionOutcome(
    Database::WriteTransaction&, const IdentityReconcileArguments&, IdentityMode mode,
    IdentityReconcileSlots&)>;

// The frame with another body, for tests of the frame itself.
std::expected<IdentityReconcileDatabaseResult, IdentityWriteError>
reconcileIdentitySnapshot(Database& database, const IdentityReconcileArguments& arguments,
                          const IdentityReconcileBody& body);

// The decisions of one reconcile: mode re-check, relink suggestion, second-observation checks,
// cross-root protections, the reconciler, the whole-folder assessment, suppression and the plan
// applied.
IdentityReconcileTransactionOutcome identityReconcileDecisions(Database::WriteTransaction& transaction,
                                                               const IdentityReconcileArguments& arguments,
                                                               IdentityMode mode,
                                                               IdentityReconcileSlots& slots);

// A relink suggestion after its sources were looked at again: sources all still present make its
// moves copies (no suggestion); all gone keep the offer; a mixture makes it ambiguous.
struct IdentitySourceCheckedSuggestion {
    IdentityExplicitSuggestionDecision decision;
    QList<IdentityRelinkMove> verifiedCopyMoves;
};
IdentitySourceCheckedSuggestion
identitySuggestionAfterSourceCheck(const IdentityExplicitSuggestionDecision& decision,
                                   const QList<IdentityCatalogEntry>& catalog,
                                   const IdentityLocatorProvider::Options& options);

} // namespace tarvo
