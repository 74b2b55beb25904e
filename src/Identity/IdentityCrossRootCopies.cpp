/*
 * Compares scanned files with active catalogue photos outside a destination root by their strong
 * locators, and corrects the inputs or the plan of a reconcile where a source is not gone. The
 * functions share no state: each takes constant inputs and returns a new value, so the caller has
 * to pass the results on. What ties them together is the locator key defined first, which decides
 * when two pieces of evidence count as the same.
 */
#include "Identity/IdentityCrossRootCopies.h"

#include "Identity/IdentityReconciler.h"
#include "Identity/IdentitySourceChecks.h"
#include "Identity/WholeFolderRelinkPlanner.h"

namespace tarvo::IdentityCrossRootCopies {

namespace {

using Kind = IdentityReconcileClassification::Kind;
using WholeFolderRelinkPlanner::isAtOrUnder;

// Two locators are the same evidence when all four fields agree. Strength is left out, so callers
// filter on it before they build or compare keys.
struct Key {
    QString kind;
    std::optional<QString> volumeKey;
    QByteArray payload;
    std::optional<QString> providerClass;
    bool operator==(const Key&) const = default;
};

// Whether an optional is present is hashed apart from its text, which keeps an absent volume key
// distinct from an empty one, as the comparison does.
size_t qHash(const Key& k, size_t seed = 0) noexcept
{
    return qHashMulti(seed, k.kind, k.volumeKey.value_or(QString()), k.volumeKey.has_value(), k.payload,
                      k.providerClass.value_or(QString()), k.providerClass.has_value());
}

Key keyOf(const IdentityLocatorRecord& r)
{
    return {r.kind, r.volumeKey, r.payload, r.providerClass};
}

// Strong locators with a present, non-empty volume key (not trimmed).
QSet<Key> keys(const QList<IdentityLocatorRecord>& locators)
{
    QSet<Key> out;
    for (const IdentityLocatorRecord& r : locators)
        if (r.strength == IdentityLocatorStrength::strong && r.volumeKey && !r.volumeKey->isEmpty())
            out.insert(keyOf(r));
    return out;
}

} // namespace

std::expected<QList<IdentityRelinkMove>, IdentityCaptureError>
potentialCrossRootStrongMoves(const Scanner::Snapshot& snapshot,
                              const QHash<QString, IdentityScanEntry>& scanLocators,
                              const QList<IdentityCatalogEntry>& catalog, const QString& destinationRoot)
{
    // The pointers refer to elements of the caller's catalogue, which stays unmodified during the
    // call. The key sets are built once here instead of once per scanned file.
    QList<std::pair<const IdentityCatalogEntry*, QSet<Key>>> outside;
    for (const IdentityCatalogEntry& entry : catalog)
        if (entry.location.state == IdentityLocationState::active && entry.location.path &&
            !isAtOrUnder(*entry.location.path, destinationRoot))
            outside.append({&entry, keys(entry.locators)});

    QList<IdentityRelinkMove> moves;
    QHash<QString, int> claims;
    for (const Asset& asset : snapshot.assets) {
        const auto scan = scanLocators.constFind(asset.url);
        if (scan == scanLocators.cend())
            continue;
        const QSet<Key> scanKeys = keys(scan->locators);
        // The empty set is contained in every set, so without this check a file lacking strong
        // keys would match each outside photo that has some.
        if (scanKeys.isEmpty())
            continue;
        const IdentityCatalogEntry* candidate = nullptr;
        int candidates = 0;
        for (const auto& [entry, entryKeys] : outside) {
            // Every strong key of the scan must be known to the photo, which may have more: a scan
            // with keys A and B matches a photo with A, B and C, but not one with A alone.
            if (!entryKeys.isEmpty() && entryKeys.contains(scanKeys)) {
                candidate = entry;
                ++candidates;
            }
        }
        // With two or more matching photos the evidence does not say which one moved, so the file
        // yields nothing.
        if (candidates != 1 || !candidate->location.path)
            continue;
        const auto continuity = IdentityReconciler::revisionContinuity(*scan, *candidate);
        // A failed comparison ends the whole search with its error instead of skipping the one
        // file.
        if (!continuity)
            return std::unexpected(continuity.error());
        if (*continuity == IdentityRevisionContinuity::unchanged) {
            moves.append({candidate->location.assetID, *candidate->location.path, asset.url});
            ++claims[candidate->location.assetID];
        }
    }
    // This has to wait until all files are seen, because a later file can claim the same photo.
    // With two claims both moves go, not just the second.
    moves.removeIf([&](const IdentityRelinkMove& move) { return claims.value(move.assetID) != 1; });
    return moves;
}

QList<IdentityCatalogEntry>
catalogProtectingPresentCrossRootSources(const QList<IdentityCatalogEntry>& catalog,
                                         const QSet<QString>& protectedAssetIDs)
{
    // The photos themselves and their weaker locators stay in the copy; only the strong evidence
    // is withheld.
    QList<IdentityCatalogEntry> out = catalog;
    for (IdentityCatalogEntry& entry : out)
        if (protectedAssetIDs.contains(entry.location.assetID))
            entry.locators.removeIf(
                [](const IdentityLocatorRecord& r) { return r.strength == IdentityLocatorStrength::strong; });
    return out;
}

QHash<QString, IdentityScanEntry>
scansProtectingPresentCrossRootCopies(const QHash<QString, IdentityScanEntry>& scanLocators,
                                      const QList<IdentityCatalogEntry>& originalCatalog,
                                      const QSet<QString>& protectedAssetIDs)
{
    // The keys must come from the catalogue before its strong locators were stripped, or there
    // would be nothing to collect. Unlike the search above, this also takes strong locators
    // without a volume key.
    QSet<Key> protectedKeys;
    for (const IdentityCatalogEntry& entry : originalCatalog)
        if (protectedAssetIDs.contains(entry.location.assetID))
            for (const IdentityLocatorRecord& r : entry.locators)
                if (r.strength == IdentityLocatorStrength::strong)
                    protectedKeys.insert(keyOf(r));
    if (protectedKeys.isEmpty())
        return scanLocators;
    QHash<QString, IdentityScanEntry> out = scanLocators;
    for (IdentityScanEntry& entry : out)
        entry.locators.removeIf([&](const IdentityLocatorRecord& r) {
            return r.strength == IdentityLocatorStrength::strong && protectedKeys.contains(keyOf(r));
        });
    return out;
}

IdentityReconcilePlan planResolvingCrossRootCopies(const IdentityReconcilePlan& plan,
                                                   const QList<IdentityCatalogEntry>& catalog,
                                                   const QString& destinationRoot,
                                                   const IdentityLocatorProvider::Options& options)
{
    using St = IdentitySourceAbsenceStatus;
    QList<IdentityRelinkMove> moves;
    for (const IdentityReconcilePlannedEntry& entry : plan.entries) {
        const IdentityReconcileClassification& c = entry.classification;
        // Relocations that start inside the root are not collected, so they pass through the rest
        // of the method unchanged.
        if (c.kind == Kind::relocated && !isAtOrUnder(c.fromPath, destinationRoot))
            moves.append({c.assetID, c.fromPath, c.toPath});
    }
    if (moves.isEmpty())
        return plan;
    const QList<St> statuses = IdentitySourceChecks::sourceStatuses(moves, catalog, options);
    if (std::all_of(statuses.cbegin(), statuses.cend(),
                    [](St s) { return s == St::absentOnExpectedMountedVolume; }))
        return plan;
    // A mixed result satisfies neither test. With one source gone and one still present, both
    // destinations become conflicts and the plan opens the circuit breaker.
    const bool allPresent = std::all_of(statuses.cbegin(), statuses.cend(),
                                        [](St s) { return s == St::sameCatalogObjectPresent; });

    QSet<QString> destinations;
    QStringList destinationPaths, assetIDs;
    for (const IdentityRelinkMove& move : moves) {
        destinations.insert(move.toPath);
        destinationPaths.append(move.toPath);
        assetIDs.append(move.assetID);
    }
    QList<IdentityReconcilePlannedEntry> entries;
    bool relocationRemains = false;
    for (IdentityReconcilePlannedEntry entry : plan.entries) {
        if (destinations.contains(entry.scanned.url)) {
            if (allPresent) {
                // Catalogue entry, locators and classification change together, so that the new
                // file keeps no link to the photo it was copied from.
                entry.catalog.reset();
                entry.catalogLocators.clear();
                entry.classification = IdentityReconcileClassification::newFile();
            } else {
                entry.classification = IdentityReconcileClassification::conflict(
                    IdentityReconcileConflictReason::ambiguousRelinkSuggestion);
            }
        }
        // Computed after the rewrite, so it counts only relocations that survive, such as those
        // within the root.
        relocationRemains = relocationRemains || entry.classification.kind == Kind::relocated;
        entries.append(std::move(entry));
    }
    QList<IdentityReconcileConflict> conflicts = plan.conflicts;
    if (!allPresent)
        conflicts.append(
            {IdentityReconcileConflictReason::ambiguousRelinkSuggestion, destinationPaths, assetIDs});
    // The breaker stays open if the incoming plan opened it. Relocations are applied only if the
    // plan already allowed it, every outside source was present and a relocation is left.
    return IdentityReconcilePlan(plan.mode, std::move(entries), plan.missingAssetIDs,
                                 plan.protectedMissingAssetIDs, std::move(conflicts),
                                 plan.opensCircuitBreaker || !allPresent,
                                 plan.appliesRelocations && allPresent && relocationRemains);
}

} // namespace tarvo::IdentityCrossRootCopies
