// The body of the reconcile transaction: every decision between BEGIN and COMMIT.
#include "Identity/IdentityCrossRootCopies.h"
#include "Identity/IdentityPlanAdjustments.h"
#include "Identity/IdentityReconcileTransaction.h"
#include "Identity/IdentityReconciler.h"
#include "Identity/IdentitySourceChecks.h"
#include "Identity/IdentitySteps.h"

#include <QSet>

#include <algorithm>

namespace tarvo {

namespace {

using IdentitySteps::value;
using Kind = IdentityReconcileClassification::Kind;
using Error = IdentityReconcileDatabaseError;
using Veto = WholeFolderRelinkVeto;
using Status = IdentitySourceAbsenceStatus;

// An empty list gives true. Later::check() relies on this when there are no moves to verify, and
// planFor() has to test for emptiness first.
bool all(const QList<Status>& statuses, Status wanted)
{
    return std::ranges::all_of(statuses, [&](Status s) { return s == wanted; });
}

// Orders moves by destination and then by asset, so the result does not depend on how the lists
// were joined. std::unique drops only neighbouring equals, hence the sort before it.
void sortMoves(QList<IdentityRelinkMove>& moves)
{
    std::ranges::sort(moves, [](const IdentityRelinkMove& a, const IdentityRelinkMove& b) {
        if (a.toPath != b.toPath)
            return IdentityPaths::byteOrderLess(a.toPath, b.toPath);
        return IdentityPaths::byteOrderLess(a.assetID, b.assetID);
    });
    moves.erase(std::unique(moves.begin(), moves.end()), moves.end());
}

// The user confirmed this offer or package: the same roots once canonical, the same moves.
template <class Candidate>
bool matches(const std::optional<IdentityRelinkOffer>& confirmed, const Candidate& candidate)
{
    // No confirmation matches nothing, so an offer then has to go back to the user.
    if (!confirmed)
        return false;
    // Compared as sets: the order of the moves does not matter, but one move more or less than the
    // user confirmed makes the match fail.
    const QSet<IdentityRelinkMove> a(confirmed->moves.cbegin(), confirmed->moves.cend());
    const QSet<IdentityRelinkMove> b(candidate.moves.cbegin(), candidate.moves.cend());
    return Scanner::canonicalPath(confirmed->sourceRoot) == Scanner::canonicalPath(candidate.sourceRoot) &&
           Scanner::canonicalPath(confirmed->destinationRoot) ==
               Scanner::canonicalPath(candidate.destinationRoot) &&
           a == b;
}

IdentityReconcileTransactionOutcome veto(Veto v)
{
    return Error::precommitVeto(v);
}

// The second look must exist, on a mounted root, with a quiet watcher, and show what the first did.
std::optional<Veto> secondObservationVeto(const IdentityReconcileArguments& a)
{
    if (!a.precommit)
        return Veto::missingSecondObservation;
    // Has to come before isStable(), whose call dereferences the root observation.
    if (!a.rootObservation)
        return Veto::unmountedDestination;
    // A refresh already pending when the second look began counts as an event too, even if the
    // watcher stayed quiet afterwards.
    if (!a.precommit->watcherStable || a.precommit->refreshPendingAtStart)
        return Veto::watcherEvent;
    if (!a.precommit->isStable(a.snapshot, a.scanLocators, *a.rootObservation))
        return Veto::changedSecondObservation;
    return std::nullopt;
}

// Carries one reconcile from the mode check to the applied plan. run() is meant to be called once:
// its steps fill the members in order, and later steps read them. Refusals decided along the way
// are returned, while failed database calls, a changed mode and a failed final check are thrown.
// The transaction is neither committed nor rolled back here.
class Decisions {
public:
    Decisions(Database::WriteTransaction& transaction, const IdentityReconcileArguments& arguments,
              IdentityMode mode, IdentityReconcileSlots& slots)
        : tx(transaction), db(transaction.database()), a(arguments), mode(mode), slots(slots),
          root(Scanner::canonicalPath(arguments.folder))
    {
    }

    IdentityReconcileTransactionOutcome run()
    {
        // The mode was passed in from outside, so it is read again within the transaction; a plan
        // made for one mode must not be applied under another.
        const IdentityMode current = value(db.identityMode(a.environment));
        if (current != mode)
            throw Error::modeChanged(mode, current);
        // This one list serves planning, the source checks and applyIdentityPlan(), which compares
        // it with the catalogue before writing.
        catalog = value(db.loadIdentityCatalogEntriesInScope(a.folder));
        breakerOpen = value(db.identityCircuitBreakerOpenLocked());

        // In the other modes this stays None, so no suggestion can be confirmed and
        // explicitlyConfirmed remains false.
        IdentityExplicitSuggestionDecision suggestion{IdentityExplicitSuggestionDecision::None{}};
        if (mode == IdentityMode::automatic)
            suggestion = value(
                WholeFolderRelinkPlanner::explicitSuggestion(a.snapshot, a.scanLocators, catalog, root));
        // Originals that all still exist turn the suggestion into None plus a list of copy moves,
        // which planFor() then handles as copies.
        const IdentitySourceCheckedSuggestion checked =
            identitySuggestionAfterSourceCheck(suggestion, catalog, a.evidence);
        if (auto refused = decideSuggestion(checked.decision))
            return *refused;

        const IdentityReconcilePlan plan = planFor(checked.verifiedCopyMoves);
        // Handed out before the refusals below, so the caller has the plan even when conflicts or
        // a veto end the run.
        slots.plan = plan;
        if (!plan.conflicts.isEmpty()) {
            value(db.appendIdentityConflicts(tx, plan, mode));
            QSet<IdentityReconcileConflictReason> distinct;
            for (const IdentityReconcileConflict& conflict : plan.conflicts)
                distinct.insert(conflict.reason);
            // A QSet has no fixed order. Sorting by raw value gives the same error for the same
            // conflicts, and two conflicts with one reason report it once.
            QList<IdentityReconcileConflictReason> reasons(distinct.cbegin(), distinct.cend());
            std::ranges::sort(reasons, [](auto x, auto y) { return rawValue(x) < rawValue(y); });
            return Error::conflicts(reasons);
        }

        // Once a second look was supplied, the watcher must stay quiet up to the commit, whatever
        // the plan contains.
        stableWatcherRequired = a.precommit.has_value();
        // Needs all of it: mode auto, a root observation that permits deactivation and at least
        // one missing photo. With two missing photos but no root observation it is false.
        const bool deactivationPossible = mode == IdentityMode::automatic && a.rootObservation &&
                                          a.rootObservation->allowsMissingDeactivation &&
                                          !plan.missingAssetIDs.isEmpty();
        // Without a second look only a possible deactivation is refused at this point; relocations
        // and copies are refused further down, after the whole-folder assessment.
        if (!a.precommit) {
            if (deactivationPossible)
                return veto(Veto::missingSecondObservation);
        } else if (auto v = secondObservationVeto(a)) {
            return veto(*v);
        }

        std::optional<WholeFolderRelinkPackage> package;
        // Gives a veto, an offer that needs the user, a package that may go ahead silently, or
        // none of these; the branches below take them in that order.
        const WholeFolderRelinkDecision assessment = value(WholeFolderRelinkPlanner::assess(
            plan, catalog, a.scanLocators, root, a.snapshot, a.rootObservation, a.precommit));
        if (const auto* v = std::get_if<Veto>(&assessment.value))
            return veto(*v);
        if (const auto* offer = std::get_if<IdentityRelinkOffer>(&assessment.value)) {
            // The offer is journalled and returned, and nothing of the plan is applied. A later
            // run passes this point only if the confirmation names the same roots and moves.
            if (!matches(a.confirmedOffer, *offer)) {
                value(db.appendIdentityRelinkOffer(tx, *offer, mode));
                return Error::relinkRequiresConfirmation(*offer);
            }
            package = IdentityPlanAdjustments::confirmedWholeFolderPackage(*offer, catalog);
            stableWatcherRequired = true;
        } else if (const auto* silent = std::get_if<WholeFolderRelinkPackage>(&assessment.value)) {
            package = *silent;
            stableWatcherRequired = true;
            // A silent package needs no confirmation, but if the user confirmed five moves and the
            // package now holds four, the folder is no longer what they agreed to.
            if (a.confirmedOffer && !matches(a.confirmedOffer, *silent))
                return veto(Veto::changedSecondObservation);
        } else if (a.confirmedOffer && !explicitlyConfirmed) {
            // The confirmed offer no longer corresponds to anything in the plan. A suggestion
            // already matched in decideSuggestion() is exempt, since it need not show up again as
            // a whole-folder result.
            return veto(Veto::changedSecondObservation);
        }

        const bool relocates = std::ranges::any_of(
            plan.entries, [](const auto& entry) { return entry.classification.kind == Kind::relocated; });
        // Copies count as well: treating a file as a copy rests on its original still being in
        // place, which one look cannot establish.
        if (relocates || !copyMoves.isEmpty()) {
            if (!a.precommit)
                return veto(Veto::missingSecondObservation);
            stableWatcherRequired = true;
        }

        // Either cause stops the whole plan. With the breaker open, one missing photo and no
        // relocation, even new files are not inserted; what was held back is journalled instead.
        if ((relocates && !plan.appliesRelocations) || (deactivationPossible && breakerOpen)) {
            value(db.appendSuppressedIdentityRelocations(tx, plan, breakerOpen, mode));
            return Error::relocationSuppressed(mode, breakerOpen);
        }

        // Only moves from outside root are collected. The scan covers root alone, so it cannot
        // show whether those sources are gone and they must be checked on disk.
        for (const IdentityReconcilePlannedEntry& entry : plan.entries) {
            const IdentityReconcileClassification& c = entry.classification;
            if (c.kind == Kind::relocated && !WholeFolderRelinkPlanner::isAtOrUnder(c.fromPath, root))
                crossRootRelocations.append({c.assetID, c.fromPath, c.toPath});
        }
        // Fails before any catalogue row is rewritten if the outside world has already changed.
        checkBeforeApplying();

        // In shadow mode a new row's ID is derived from its path, so the same file gets the same
        // ID on each run; otherwise the caller supplies it.
        const std::function<QString(const Asset&)> newID =
            mode == IdentityMode::shadow
                ? std::function<QString(const Asset&)>([](const Asset& s) { return Scanner::assetId(s.url); })
                : a.newID;
        IdentityPlanApplication applied = value(applyIdentityPlan(
            tx, plan, catalog, a.snapshot, a.scanLocators, a.environment, a.rootObservation, package, newID));
        // The same check is left for the caller to run after the writes, closing the gap while
        // they were made. The lambda owns copies of everything it reads, because this object is
        // destroyed before it is called.
        slots.beforeCommit = [self = Later{stableWatcherRequired, a.watcherStillStable, crossRootRelocations,
                                           catalog, copyMoves, a.evidence}] { self.check(); };
        return applied;
    }

private:
    // What the check right before the commit needs once the body is gone.
    struct Later {
        bool stableWatcherRequired;
        std::function<bool()> watcherStillStable;
        QList<IdentityRelinkMove> crossRootRelocations;
        QList<IdentityCatalogEntry> catalog;
        QList<IdentityRelinkMove> copyMoves;
        IdentityLocatorProvider::Options evidence;

        // A quiet watcher when one is required, every outside source still gone, every copy's
        // original still in place.
        void check() const
        {
            // An empty callback counts as an event when quiet is required. Testing it first also
            // keeps an empty std::function from being called, which would throw.
            if (stableWatcherRequired && (!watcherStillStable || !watcherStillStable()))
                throw Error::precommitVeto(Veto::watcherEvent);
            // A source on a volume that is not mounted does not pass, because its absence would
            // prove nothing.
            if (!all(IdentitySourceChecks::sourceStatuses(crossRootRelocations, catalog, evidence),
                     Status::absentOnExpectedMountedVolume))
                throw Error::precommitVeto(Veto::sourceAvailabilityChanged);
            // The reverse condition: if an original has vanished since planning, the supposed copy
            // may really be a move, and the plan would be wrong.
            if (!all(IdentitySourceChecks::sourceStatuses(copyMoves, catalog, evidence),
                     Status::sameCatalogObjectPresent))
                throw Error::precommitVeto(Veto::sourceAvailabilityChanged);
        }
    };

    void checkBeforeApplying() const
    {
        // Built from the members as they are now, so crossRootRelocations, copyMoves and
        // stableWatcherRequired have to be final before the call.
        Later{
            stableWatcherRequired, a.watcherStillStable, crossRootRelocations, catalog, copyMoves, a.evidence}
            .check();
    }

    // An offered or ambiguous suggestion is acted on only after a stable second look.
    std::optional<IdentityReconcileTransactionOutcome>
    decideSuggestion(const IdentityExplicitSuggestionDecision& d)
    {
        if (std::holds_alternative<IdentityExplicitSuggestionDecision::None>(d.value))
            return std::nullopt;
        if (auto v = secondObservationVeto(a))
            return veto(*v);
        // The second look recorded whether the watcher was quiet then; this asks again now, before
        // anything is journalled or the breaker is opened.
        if (!a.watcherStillStable || !a.watcherStillStable())
            return veto(Veto::watcherEvent);
        if (const auto* ambiguous = std::get_if<IdentityExplicitSuggestionDecision::Ambiguous>(&d.value)) {
            // A sorted copy, so the same set of paths yields the same journal payload.
            QStringList paths = ambiguous->paths;
            IdentityPaths::sortAsBytes(paths);
            JsonArray scanPaths;
            for (const QString& path : paths)
                scanPaths.emplace_back(path);
            // Only scan paths are known here, so the ID list stays empty. Paths b.jpg and a.jpg
            // are written as a.jpg, b.jpg under the one reason.
            const JsonObject payload{
                {QStringLiteral("conflicts"),
                 JsonArray{JsonObject{{QStringLiteral("catalog_asset_ids"), JsonArray{}},
                                      {QStringLiteral("reason"), QStringLiteral("ambiguousRelinkSuggestion")},
                                      {QStringLiteral("scan_paths"), std::move(scanPaths)}}}}};
            // A payload that cannot be written fails before the breaker is touched.
            if (!JsonWriter::write(payload))
                throw db.dbError(QStringLiteral("encode identity journal payload"));
            // An open breaker makes later runs suppress the deactivation of missing photos too,
            // not just this ambiguous relink.
            value(db.setIdentityCircuitBreakerLocked(true));
            value(db.appendIdentityJournal(tx, QStringLiteral("conflict"), mode, false, payload, false));
            return Error::conflicts({IdentityReconcileConflictReason::ambiguousRelinkSuggestion});
        }
        const auto& offer = std::get<IdentityRelinkOffer>(d.value);
        // Same rule as for a whole-folder offer: without an exact confirmation it is journalled
        // and handed back.
        if (!matches(a.confirmedOffer, offer)) {
            value(db.appendIdentityRelinkOffer(tx, offer, mode));
            return Error::relinkRequiresConfirmation(offer);
        }
        // planFor() folds the offer into the plan, while the flag lets run() accept a confirmation
        // that the whole-folder assessment does not repeat.
        suggestedOffer = offer;
        explicitlyConfirmed = true;
        return std::nullopt;
    }

    // The reconciler's plan with present cross-root originals kept out of its reach, then the
    // copies resolved, the confirmed suggestion applied and unproven missing photos protected.
    IdentityReconcilePlan planFor(const QList<IdentityRelinkMove>& verifiedCopyMoves)
    {
        // Candidates only: files in this folder that strongly match catalogue rows from elsewhere.
        // The check below decides whether they are copies.
        const QList<IdentityRelinkMove> potential =
            value(IdentityCrossRootCopies::potentialCrossRootStrongMoves(a.snapshot, a.scanLocators, catalog,
                                                                         root));
        QList<IdentityRelinkMove> presentCopies;
        // All or nothing. If two of three originals are present, none is protected here, and
        // planResolvingCrossRootCopies() below judges them from the plan. The emptiness test is
        // needed because all() accepts an empty list.
        if (!potential.isEmpty() && all(IdentitySourceChecks::sourceStatuses(potential, catalog, a.evidence),
                                        Status::sameCatalogObjectPresent))
            presentCopies = potential;
        // The same move can come from the suggestion and from this search; sortMoves() removes the
        // double.
        copyMoves = verifiedCopyMoves + presentCopies;
        sortMoves(copyMoves);
        QSet<QString> protectedIDs;
        for (const IdentityRelinkMove& move : presentCopies)
            protectedIDs.insert(move.assetID);

        // The protected scans and catalogue go to the reconciler alone, so it cannot pair a copy
        // with its present original and steal that row. The steps after it get the full lists
        // again.
        IdentityReconcilePlan plan = value(IdentityReconciler::reconcile(
            a.snapshot,
            IdentityCrossRootCopies::scansProtectingPresentCrossRootCopies(a.scanLocators, catalog,
                                                                           protectedIDs),
            IdentityCrossRootCopies::catalogProtectingPresentCrossRootSources(catalog, protectedIDs), mode,
            breakerOpen, root));
        plan = IdentityCrossRootCopies::planResolvingCrossRootCopies(plan, catalog, root, a.evidence);
        // Runs after the copies are resolved, so the confirmed moves are laid over a plan that no
        // longer mistakes copies for relocations.
        if (suggestedOffer)
            plan = value(IdentityPlanAdjustments::planByConfirmingSuggestion(
                plan, *suggestedOffer, catalog, a.scanLocators, mode, breakerOpen));
        // Comes last so that it sees the missing photos left over once copies and confirmed moves
        // have been accounted for.
        return IdentityPlanAdjustments::planProtectingUnprovenMissing(plan, catalog, a.scanLocators,
                                                                      a.rootObservation);
    }

    Database::WriteTransaction& tx;
    Database& db;
    // A reference, so the arguments must outlive run(); what the later check needs is copied into
    // Later.
    const IdentityReconcileArguments& a;
    const IdentityMode mode;
    IdentityReconcileSlots& slots;
    // Canonical, so that the isAtOrUnder() tests compare like with like.
    const QString root;

    QList<IdentityCatalogEntry> catalog;
    bool breakerOpen = false;
    std::optional<IdentityRelinkOffer> suggestedOffer;
    bool explicitlyConfirmed = false;
    // Set by planFor(). Their originals must still exist at commit, the opposite of what
    // crossRootRelocations requires.
    QList<IdentityRelinkMove> copyMoves;
    QList<IdentityRelinkMove> crossRootRelocations;
    // First set from the presence of a second look, then only raised to true, never lowered.
    bool stableWatcherRequired = false;
};

} // namespace

// Decides by what became of the offer's original files. With three moves: three originals present
// give None and three copy moves; three absent on their mounted volume keep the offer; two absent
// and one present, or a volume not mounted, give Ambiguous.
IdentitySourceCheckedSuggestion
identitySuggestionAfterSourceCheck(const IdentityExplicitSuggestionDecision& decision,
                                   const QList<IdentityCatalogEntry>& catalog,
                                   const IdentityLocatorProvider::Options& options)
{
    const auto* offer = std::get_if<IdentityRelinkOffer>(&decision.value);
    // None and Ambiguous carry no moves to check and pass through unchanged.
    if (!offer)
        return {decision, {}};
    const QList<Status> statuses = IdentitySourceChecks::sourceStatuses(offer->moves, catalog, options);
    if (all(statuses, Status::sameCatalogObjectPresent))
        return {{IdentityExplicitSuggestionDecision::None{}}, offer->moves};
    if (all(statuses, Status::absentOnExpectedMountedVolume))
        return {decision, {}};
    // The mixed case reports the destination paths, which are the files the user can find in the
    // scanned folder.
    QStringList paths;
    for (const IdentityRelinkMove& move : offer->moves)
        paths.append(move.toPath);
    IdentityPaths::sortAsBytes(paths);
    return {{IdentityExplicitSuggestionDecision::Ambiguous{paths}}, {}};
}

// The object lives for this one call. The caller still has to run slots.beforeCommit before
// committing, as the sources and the watcher may change after the body returns.
IdentityReconcileTransactionOutcome identityReconcileDecisions(Database::WriteTransaction& transaction,
                                                               const IdentityReconcileArguments& arguments,
                                                               IdentityMode mode,
                                                               IdentityReconcileSlots& slots)
{
    return Decisions(transaction, arguments, mode, slots).run();
}

} // namespace tarvo
