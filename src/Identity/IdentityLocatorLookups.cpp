/*
 * Answers two read-only questions by combining catalogue rows with the identity logic: one matches
 * stored locator payloads against a value, the other plans a reconcile and, if that relocates
 * nothing, asks for a whole-folder suggestion. Both take the connection lock first and keep it
 * until they return, so rows and the decision drawn from them belong to one state of the
 * catalogue. A failed step returns its error instead of a partial answer.
 */
#include "Identity/IdentityLocatorLookups.h"

#include "Identity/IdentityLocatorProvider.h"
#include "Identity/IdentityReconciler.h"
#include "Identity/WholeFolderRelinkPlanner.h"
#include "Platform/CanonicalPath.h"

#include <mutex>

namespace tarvo::IdentityLocatorLookups {

std::expected<QList<IdentityLocatorRecord>, IdentityOperationError>
lookupIdentityLocators(Database& database, const QString& kind, const std::optional<QString>& volumeKey,
                       const QByteArray& payload)
{
    std::lock_guard lock(database.connectionLock());
    auto rows = database.identityLocatorRowsForValue(kind, volumeKey, payload);
    if (!rows)
        return std::unexpected(rows.error());
    // Generation payloads can differ in bytes and still mean the same generation, so those rows
    // are judged below; for other kinds the database's match stands.
    if (!kind.endsWith(QLatin1String(IdentityLocatorKinds::generationSuffix)))
        return *rows;
    QList<IdentityLocatorRecord> kept;
    for (IdentityLocatorRecord& row : *rows) {
        if (row.payload != payload) {
            if (!row.providerClass)
                return std::unexpected(
                    database.dbError(QStringLiteral("generation locator has no provider class")));
            // A blob that does not decode ends the whole lookup, even when earlier rows matched.
            const auto equal =
                IdentityLocatorProvider::generationBlobsEqual(row.payload, payload, *row.providerClass);
            if (!equal)
                return std::unexpected(equal.error());
            if (!*equal)
                continue;
        }
        kept.append(std::move(row));
    }
    return kept;
}

std::expected<bool, IdentityOperationError>
identityHasCrossRootRelinkCandidate(Database& database, const Scanner::Snapshot& snapshot,
                                    const QHash<QString, IdentityScanEntry>& scanLocators,
                                    const QString& folder)
{
    std::lock_guard lock(database.connectionLock());
    const auto catalog = database.loadIdentityCatalogEntriesInScope(folder);
    if (!catalog)
        return std::unexpected(catalog.error());
    const QString root = canonicalPath(folder);
    const auto plan =
        IdentityReconciler::reconcile(snapshot, scanLocators, *catalog, IdentityMode::automatic, false, root);
    if (!plan)
        return std::unexpected(plan.error());
    // One relocated entry settles the answer, so the suggestion is worked out only when the plan
    // has none.
    for (const IdentityReconcilePlannedEntry& entry : plan->entries)
        if (entry.classification.kind == IdentityReconcileClassification::Kind::relocated)
            return true;
    const auto suggestion =
        WholeFolderRelinkPlanner::explicitSuggestion(snapshot, scanLocators, *catalog, root);
    if (!suggestion)
        return std::unexpected(suggestion.error());
    return !std::holds_alternative<IdentityExplicitSuggestionDecision::None>(suggestion->value);
}

} // namespace tarvo::IdentityLocatorLookups
