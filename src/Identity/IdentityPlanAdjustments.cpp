/*
 * Rewrites a reconcile plan from the user's confirmation or from volume evidence, without touching
 * the catalogue or the disk. Confirming an offer replaces the entry at each offered destination
 * with a relocation, and one failed check refuses the whole offer. The same offer can also be
 * tested as a plain change of folder prefix, which yields a package. Protecting shifts identifiers
 * from the missing list to the protected one when their absence is not proven. Inputs stay
 * unmodified; results are new values or copies.
 */
#include "Identity/IdentityPlanAdjustments.h"

#include "Identity/IdentityReconciler.h"
#include "Identity/WholeFolderRelinkPlanner.h"

#include <QSet>

namespace tarvo::IdentityPlanAdjustments {

namespace {

using Kind = IdentityReconcileClassification::Kind;

// The index points into the caller's list, so it is valid only while that list lives unchanged.
// When an identifier occurs twice, the later entry wins.
QHash<QString, const IdentityCatalogEntry*> byID(const QList<IdentityCatalogEntry>& catalog)
{
    QHash<QString, const IdentityCatalogEntry*> index;
    for (const IdentityCatalogEntry& entry : catalog)
        index.insert(entry.location.assetID, &entry);
    return index;
}

// A location without a path matches nothing, not even an empty path.
bool activeAt(const IdentityCatalogEntry& entry, const QString& path)
{
    return entry.location.state == IdentityLocationState::active && entry.location.path == path;
}

} // namespace

std::expected<IdentityReconcilePlan, ConfirmationError>
planByConfirmingSuggestion(const IdentityReconcilePlan& plan, const IdentityRelinkOffer& offer,
                           const QList<IdentityCatalogEntry>& catalog,
                           const QHash<QString, IdentityScanEntry>& scanLocators, IdentityMode mode,
                           bool breakerOpen)
{
    // Conflicts in the plan block a confirmation as well, though the error carries just the mode
    // and the breaker state.
    if (mode != IdentityMode::automatic || breakerOpen || !plan.conflicts.isEmpty())
        return std::unexpected(IdentityReconcileDatabaseError::relocationSuppressed(mode, breakerOpen));
    const auto catalogByID = byID(catalog);
    QHash<QString, IdentityRelinkMove> moveTo;
    // Keyed by destination. Two different moves to one path leave the later one here, and the set
    // comparison after the loop then refuses the offer.
    for (const IdentityRelinkMove& move : offer.moves)
        moveTo.insert(move.toPath, move);

    QList<IdentityReconcilePlannedEntry> entries;
    QSet<IdentityRelinkMove> confirmed;
    for (const IdentityReconcilePlannedEntry& entry : plan.entries) {
        const auto move = moveTo.constFind(entry.scanned.url);
        if (move == moveTo.cend()) {
            entries.append(entry);
            continue;
        }
        const auto stale = [&] {
            return std::unexpected(IdentityReconcileDatabaseError::staleCatalog(move->assetID));
        };
        const IdentityCatalogEntry* photo = catalogByID.value(move->assetID);
        // The photo must still be active at the path the offer moves it from; otherwise the offer
        // describes an older catalogue.
        if (!photo || !activeAt(*photo, move->fromPath))
            return stale();
        const auto scan = scanLocators.constFind(entry.scanned.url);
        if (scan == scanLocators.cend() ||
            !WholeFolderRelinkPlanner::supportingEvidenceExactlyMatches(scan->locators, photo->locators))
            return stale();
        const auto continuity = IdentityReconciler::revisionContinuity(*scan, *photo);
        // Failing to determine continuity passes on its own error, while a determined change
        // counts as a stale catalogue. A confirmed move therefore never carries a content revision
        // with it.
        if (!continuity)
            return std::unexpected(continuity.error());
        if (*continuity != IdentityRevisionContinuity::unchanged)
            return stale();
        const IdentityReconcileClassification& c = entry.classification;
        // The plan may hold the destination as a new file or as this very relocation. If photo A
        // is offered /b/1.jpg but the plan has photo B stable there, the offer is refused instead
        // of taking B's path.
        const bool expected =
            c.kind == Kind::newFile || (c.kind == Kind::relocated && c.assetID == move->assetID &&
                                        c.fromPath == move->fromPath && c.toPath == move->toPath);
        if (!expected)
            return stale();
        confirmed.insert(*move);
        // The photo's catalogue row and evidence travel with the entry, because the plan's
        // application compares both with the stored rows before it writes.
        entries.append(
            {entry.scanned, photo->asset, photo->locators,
             IdentityReconcileClassification::relocated(move->assetID, move->fromPath, move->toPath)});
    }
    // A move whose destination has no entry in the plan is never visited by the loop, so it shows
    // up only here, as a member missing from the confirmed set.
    if (confirmed != QSet<IdentityRelinkMove>(offer.moves.cbegin(), offer.moves.cend()))
        return std::unexpected(
            IdentityReconcileDatabaseError::precommitVeto(WholeFolderRelinkVeto::changedSecondObservation));
    return IdentityReconcilePlan(plan.mode, std::move(entries), plan.missingAssetIDs,
                                 plan.protectedMissingAssetIDs, plan.conflicts, plan.opensCircuitBreaker,
                                 true);
}

std::optional<WholeFolderRelinkPackage>
confirmedWholeFolderPackage(const IdentityRelinkOffer& offer, const QList<IdentityCatalogEntry>& catalog)
{
    const QString& source = offer.sourceRoot;
    const QString& destination = offer.destinationRoot;
    // The root folder is excluded on both sides: adding a slash to it would give the prefix "//",
    // which ordinary absolute paths do not start with.
    if (offer.moves.isEmpty() || source.isEmpty() || destination.isEmpty() || source == u"/" ||
        destination == u"/" || source == destination)
        return std::nullopt;
    if (offer.reason != IdentityRelinkOfferReason::unapprovedVolume &&
        offer.reason != IdentityRelinkOfferReason::weakEvidence)
        return std::nullopt;
    QSet<QString> moved;
    // The trailing slash keeps /new/photos from matching /new/photos2/a.jpg.
    const QString prefix = destination + u'/';
    for (const IdentityRelinkMove& move : offer.moves) {
        if (!move.toPath.startsWith(prefix))
            return std::nullopt;
        const QString relative = move.toPath.mid(prefix.size());
        // The part below the folder must be identical on both sides. With source /old and
        // destination /new, /old/a/1.jpg to /new/a/1.jpg passes, while /old/a/1.jpg to
        // /new/a/2.jpg is a rename and ends the test.
        if (relative.isEmpty() || move.fromPath != source + u'/' + relative)
            return std::nullopt;
        moved.insert(move.assetID);
    }
    QSet<QString> population;
    for (const IdentityCatalogEntry& entry : catalog)
        if (entry.location.state == IdentityLocationState::active && entry.location.path &&
            WholeFolderRelinkPlanner::isAtOrUnder(*entry.location.path, source))
            population.insert(entry.location.assetID);
    // Equality works in both directions: three active photos under the source with two moves fail,
    // and so does a move of a photo that is not active there.
    if (moved != population)
        return std::nullopt;
    WholeFolderRelinkPackage package(source, destination, {});
    package.moves = offer.moves; // already sorted by destination, then asset
    return package;
}

IdentityReconcilePlan
planProtectingUnprovenMissing(const IdentityReconcilePlan& plan, const QList<IdentityCatalogEntry>& catalog,
                              const QHash<QString, IdentityScanEntry>& scanLocators,
                              const std::optional<IdentityMountedRootObservation>& rootObservation)
{
    if (plan.mode != IdentityMode::automatic || plan.missingAssetIDs.isEmpty())
        return plan;
    const auto catalogByID = byID(catalog);
    // One entry without scan evidence, without a session key or on another device clears this for
    // the whole plan, so every missing photo ends up protected. With no entries the root
    // observation alone decides.
    bool onSession = rootObservation.has_value();
    for (const IdentityReconcilePlannedEntry& entry : plan.entries) {
        const auto scan = scanLocators.constFind(entry.scanned.url);
        onSession = onSession && scan != scanLocators.cend() && scan->targetVolumeSessionKey &&
                    *scan->targetVolumeSessionKey == rootObservation->targetVolumeSessionKey;
    }
    const bool volumeAllows = onSession && rootObservation->allowsMissingDeactivation &&
                              rootObservation->volumeKey && !rootObservation->volumeKey->isEmpty();
    QStringList proven, unproven;
    for (const QString& id : plan.missingAssetIDs) {
        const IdentityCatalogEntry* photo = catalogByID.value(id);
        // volumeAllows must stay first, since it guarantees that the observation and its volume
        // key exist before they are dereferenced. The set equality rejects photos whose evidence
        // names a second volume, and also those naming none.
        const bool provenMissing =
            volumeAllows && photo && photo->location.state == IdentityLocationState::active &&
            photo->location.path &&
            WholeFolderRelinkPlanner::isAtOrUnder(*photo->location.path, rootObservation->rootPath) &&
            IdentityReconciler::volumeKeys(photo->locators) == QSet<QString>{*rootObservation->volumeKey};
        (provenMissing ? proven : unproven).append(id);
    }
    if (unproven.isEmpty())
        return plan;
    // Merging through a set keeps an identifier that was already protected from appearing twice.
    QSet<QString> protectedIDs(plan.protectedMissingAssetIDs.cbegin(), plan.protectedMissingAssetIDs.cend());
    protectedIDs.unite(QSet<QString>(unproven.cbegin(), unproven.cend()));
    IdentityReconcilePlan adjusted = plan;
    adjusted.missingAssetIDs = proven;
    adjusted.protectedMissingAssetIDs = QStringList(protectedIDs.cbegin(), protectedIDs.cend());
    // Byte order makes the result repeatable; the set above yields its members in no fixed order.
    IdentityPaths::sortAsBytes(adjusted.missingAssetIDs);
    IdentityPaths::sortAsBytes(adjusted.protectedMissingAssetIDs);
    return adjusted;
}

} // namespace tarvo::IdentityPlanAdjustments
