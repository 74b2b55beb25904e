/*
 * Works out from a trial plan whether one scan is enough to commit, and journals a commit that was
 * refused. The trial plan and the suggestion search both read one catalogue list loaded under the
 * connection lock, and the first finding that needs a second look ends the check with true. The
 * journalling half takes the same lock, opens its own transaction and commits only after each
 * write has succeeded.
 */
#include "Identity/IdentityPrecommit.h"

#include "Identity/IdentityReconciler.h"
#include "Identity/IdentitySteps.h"
#include "Identity/WholeFolderRelinkPlanner.h"
#include "Store/Database.h"

#include <QSet>

namespace tarvo {

std::expected<bool, IdentityOperationError>
identityRequiresPrecommitObservation(Database& database, const Scanner::Snapshot& snapshot,
                                     const QHash<QString, IdentityScanEntry>& scanLocators,
                                     const QString& folder,
                                     const std::optional<IdentityMountedRootObservation>& rootObservation)
{
    using IdentitySteps::value;
    // The lock spans loading and planning, so no other user of the connection can change the
    // catalogue in between. An error unwrapped by value() leaves through catching() as the
    // returned error.
    return database.withConnectionLock([&] {
        return IdentitySteps::catching([&] {
            const QList<IdentityCatalogEntry> catalog =
                value(database.loadIdentityCatalogEntriesInScope(folder));
            const QString root = Scanner::canonicalPath(folder);
            // The false says that the breaker is closed. With the stored breaker or mode instead,
            // a suppressed plan could hide a move that needs a second look.
            const IdentityReconcilePlan plan = value(IdentityReconciler::reconcile(
                snapshot, scanLocators, catalog, IdentityMode::automatic, false, root));
            // With root /p/a, a move from /p/b/1.jpg answers true here, while one from
            // /p/a/old/1.jpg falls through to the checks below.
            for (const IdentityReconcilePlannedEntry& entry : plan.entries)
                if (entry.classification.kind == IdentityReconcileClassification::Kind::relocated &&
                    !WholeFolderRelinkPlanner::isAtOrUnder(entry.classification.fromPath, root))
                    return true;

            const IdentityExplicitSuggestionDecision suggestion =
                value(WholeFolderRelinkPlanner::explicitSuggestion(snapshot, scanLocators, catalog, root));
            // An offer and an ambiguous suggestion both count, because decideSuggestion() in the
            // transaction demands a stable second look for either.
            if (!std::holds_alternative<IdentityExplicitSuggestionDecision::None>(suggestion.value))
                return true;
            // Without this permission from the root observation the reconcile deactivates nothing,
            // so absent photos need no confirming.
            if (!rootObservation || !rootObservation->allowsMissingDeactivation)
                return false;

            QSet<QString> scanned;
            scanned.reserve(snapshot.assets.size());
            for (const Asset& asset : snapshot.assets)
                scanned.insert(Scanner::canonicalPath(asset.url));
            for (const IdentityCatalogEntry& entry : catalog) {
                const IdentityAssetLocation& location = entry.location;
                // If the catalogue has active rows for 1.jpg and 2.jpg and the scan found 1.jpg,
                // the row of 2.jpg answers true. Rows that are inactive, have no path or lie
                // outside root are passed over. The stored path is compared as it is, against
                // canonical scan paths.
                if (location.state == IdentityLocationState::active && location.path &&
                    WholeFolderRelinkPlanner::isAtOrUnder(*location.path, root) &&
                    !scanned.contains(*location.path))
                    return true;
            }
            return false;
        });
    });
}

std::expected<void, DatabaseError> appendIdentityPrecommitVeto(Database::WriteTransaction& transaction,
                                                               WholeFolderRelinkVeto veto, IdentityMode mode)
{
    return transaction.database().appendIdentityJournal(
        transaction, QStringLiteral("precommit_veto"), mode, false,
        JsonObject{{QStringLiteral("reason"), rawValue(veto)}}, false);
}

std::expected<void, DatabaseError> recordIdentityPrecommitVetoLocked(Database& database,
                                                                     WholeFolderRelinkVeto veto,
                                                                     const QProcessEnvironment& environment)
{
    return database.withConnectionLock([&]() -> std::expected<void, DatabaseError> {
        auto transaction = database.beginWrite();
        if (!transaction)
            return std::unexpected(transaction.error());
        return [&]() -> std::expected<void, DatabaseError> {
            // Read inside the transaction, so the journal row carries the mode in force when the
            // veto is recorded.
            const auto mode = database.identityMode(environment);
            if (!mode)
                return std::unexpected(mode.error());
            // The other vetoes, such as a watcher event, are journalled without touching the
            // breaker.
            if (veto == WholeFolderRelinkVeto::destinationCollision ||
                veto == WholeFolderRelinkVeto::sourceAvailabilityChanged) {
                if (auto opened = database.setIdentityCircuitBreakerLocked(true); !opened)
                    return opened;
            }
            // Shares the transaction with the breaker change; a failure here returns before
            // commit, so the breaker cannot stay open without its journal row.
            if (auto appended = appendIdentityPrecommitVeto(*transaction, veto, *mode); !appended)
                return appended;
            return transaction->commit();
        }();
    });
}

} // namespace tarvo
