// Stage 3 of a reconcile: clashes between the initial matches are withdrawn, relocations are
// withdrawn when the scan cannot be trusted as a whole, the missing and protected photos are found
// and the plan is assembled.
#include "Identity/IdentityReconcilerStages.h"

namespace tarvo::IdentityReconciler::Stages {

namespace {

using Reason = IdentityReconcileConflictReason;
using Kind = IdentityReconcileClassification::Kind;

// Makes the match a conflict and drops its photo, so step 6 builds the file's entry without
// catalogue data. referencedCatalogIDs is left alone, which keeps the photo out of both missing
// lists.
void withdraw(InitialMatch& match, Reason reason)
{
    match.classification = IdentityReconcileClassification::conflict(reason);
    match.catalogID.reset();
}

// Without a scope root each path is in scope. One trailing slash on the root is ignored: "/a/b/"
// covers "/a/b" and "/a/b/c.jpg" but not "/a/bc.jpg".
bool inScope(const QString& path, const std::optional<QString>& scopeRoot)
{
    if (!scopeRoot)
        return true;
    QString root = *scopeRoot;
    if (root.size() >= 2 && root.endsWith(u'/'))
        root.chop(1);
    if (path == root)
        return true;
    if (root == u"/")
        return path.startsWith(u'/');
    // The size test must come first, since it guarantees that path[root.size()] exists.
    return path.size() > root.size() && path.startsWith(root) && path[root.size()] == u'/';
}

} // namespace

// Expects w.matches and w.scans to run in parallel, one match per scan entry. The order of steps
// matters: each withdrawal changes what later steps see as a relocation, and the flags are worked
// out last because steps 2 to 4 can still add conflicts. Step 1 adds none, as index has already
// recorded the duplicate catalogue paths.
IdentityReconcilePlan consolidate(Working& w)
{
    // 1. Files at a path two catalogue photos hold.
    if (!w.duplicateCatalogPaths.isEmpty())
        for (qsizetype i = 0; i < w.matches.size(); ++i)
            if (w.duplicateCatalogPaths.contains(w.scans[i].asset.url))
                withdraw(w.matches[i], Reason::duplicateCatalogPath);

    // 2. Several files for one photo.
    QHash<QString, QList<qsizetype>> byCatalogID;
    // Files withdrawn in step 1 have lost their catalogID, so they no longer count as rivals for a
    // photo.
    for (qsizetype i = 0; i < w.matches.size(); ++i)
        if (w.matches[i].catalogID)
            byCatalogID[*w.matches[i].catalogID].append(i);
    for (auto it = byCatalogID.cbegin(); it != byCatalogID.cend(); ++it) {
        if (it->size() < 2)
            continue;
        QStringList paths;
        for (qsizetype i : *it) {
            paths.append(w.scans[i].asset.url);
            withdraw(w.matches[i], Reason::multipleScansForCatalogAsset);
        }
        w.record(Reason::multipleScansForCatalogAsset, paths, {it.key()});
    }

    // 3. Occupied destinations; a blocked move never vacates its source, so what waited on it is
    // blocked too. Two photos trading places wait on each other and stay.
    QHash<QString, qsizetype> relocationOf;
    for (qsizetype i = 0; i < w.matches.size(); ++i) {
        const auto& c = w.matches[i].classification;
        if (c.kind == Kind::relocated && !relocationOf.contains(c.assetID))
            relocationOf.insert(c.assetID, i);
    }
    QHash<QString, QList<qsizetype>> waitingOn;
    QList<qsizetype> blocked;
    QSet<qsizetype> blockedSet;
    for (qsizetype i = 0; i < w.matches.size(); ++i) {
        const auto& c = w.matches[i].classification;
        if (c.kind != Kind::relocated)
            continue;
        const IdentityCatalogEntry* occupant = w.catalogByPath.value(c.toPath);
        if (!occupant || occupant->location.assetID == c.assetID)
            continue;
        // The occupant is due to move as well, so this move is possible only if that one goes
        // through.
        if (relocationOf.contains(occupant->location.assetID)) {
            waitingOn[occupant->location.assetID].append(i);
        } else {
            // The occupant stays where it is, so the move is blocked outright. Only such direct
            // clashes are recorded; moves blocked through them are withdrawn without a conflict of
            // their own.
            blocked.append(i);
            blockedSet.insert(i);
            w.conflicts.append(
                {Reason::occupiedDestination, {c.toPath}, {c.assetID, occupant->location.assetID}});
        }
    }
    // The list grows while it is walked, hence the index and the fresh size test on each pass. If
    // A moves to B's path, B to C's and C stays, B is blocked first and then pulls in A.
    for (qsizetype next = 0; next < blocked.size(); ++next) {
        const QString photo = w.matches[blocked[next]].classification.assetID;
        for (qsizetype waiting : waitingOn.value(photo)) {
            if (!blockedSet.contains(waiting)) {
                blockedSet.insert(waiting);
                blocked.append(waiting);
            }
        }
    }
    // Withdrawing has to wait until the chain is followed, because it replaces the classification
    // whose assetID the loop above reads.
    for (qsizetype i : blocked)
        withdraw(w.matches[i], Reason::occupiedDestination);

    // 4. A scan that did not see everything moves nothing.
    const bool trustworthy = w.snapshot.complete && w.snapshot.statFailures.isEmpty();
    if (!trustworthy) {
        for (InitialMatch& match : w.matches) {
            if (match.classification.kind != Kind::relocated)
                continue;
            // The conflict is built before withdraw, which overwrites the path and photo it names.
            w.conflicts.append(
                {Reason::incompleteScan, {match.classification.toPath}, {match.classification.assetID}});
            withdraw(match, Reason::incompleteScan);
        }
    }

    // 5. Missing and protected-missing photos.
    QSet<QString> referenced = w.ambiguousCatalogIDs;
    // Withdrawn matches count too: a photo caught in a conflict is not reported as missing.
    for (const InitialMatch& match : w.matches)
        referenced.unite(match.referencedCatalogIDs);
    QSet<QString> failedPaths;
    for (const Scanner::StatFailure& failure : w.snapshot.statFailures)
        failedPaths.insert(failure.path);
    QStringList missing, protectedMissing;
    for (const IdentityCatalogEntry& entry : w.catalog) {
        if (entry.location.state != IdentityLocationState::active || !entry.location.path)
            continue;
        const QString& path = *entry.location.path;
        if (!inScope(path, w.absenceScopeRoot) || referenced.contains(entry.location.assetID))
            continue;
        // Absence is proven only by a complete scan that did not fail on this very path. If a
        // complete scan failed on /a/1.jpg alone, an unseen photo there is protected, while one at
        // /a/2.jpg is missing.
        if (w.snapshot.complete && !failedPaths.contains(path))
            missing.append(entry.location.assetID);
        else
            protectedMissing.append(entry.location.assetID);
    }

    // 6. Entries.
    QList<IdentityReconcilePlannedEntry> entries;
    entries.reserve(w.matches.size());
    bool anyRelocated = false;
    for (qsizetype i = 0; i < w.matches.size(); ++i) {
        const InitialMatch& match = w.matches[i];
        const IdentityCatalogEntry* catalog =
            match.catalogID ? w.catalogByID.value(*match.catalogID) : nullptr;
        anyRelocated = anyRelocated || match.classification.kind == Kind::relocated;
        entries.append({w.scans[i].asset, catalog ? std::optional(catalog->asset) : std::nullopt,
                        catalog ? catalog->locators : QList<IdentityLocatorRecord>{}, match.classification});
    }

    // 7, 8. Flags; the constructor sorts the two missing lists.
    const bool applies = w.mode == IdentityMode::automatic && !w.circuitBreakerOpen &&
                         w.conflicts.isEmpty() && trustworthy && anyRelocated;
    // The last flag is true only in automatic mode with the circuit breaker closed, no conflict at
    // all, a trustworthy scan and at least one relocation left.
    return IdentityReconcilePlan(w.mode, std::move(entries), std::move(missing), std::move(protectedMissing),
                                 w.conflicts, !w.conflicts.isEmpty(), applies);
}

} // namespace tarvo::IdentityReconciler::Stages
