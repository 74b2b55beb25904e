/*
 * Judges whether photos found under a destination folder are a folder that was moved there from
 * elsewhere, and answers with a package, an offer, a veto or nothing to do. assess starts from a
 * reconcile plan and asks for strong evidence, while explicitSuggestion has no plan and pairs
 * scanned files with catalogue photos by session and weak evidence. Both turn locators into sets
 * of EvidenceKey, so that matching is set arithmetic, and both find the source folder with
 * inferredSourceRoot first and commonParent second. Snapshot, evidence and catalogue come in as
 * arguments and are not changed.
 */
#include "Identity/WholeFolderRelinkPlanner.h"

#include "Identity/IdentityReconciler.h"
#include "Store/IdentityEvidence.h"

#include <QSet>

namespace tarvo::WholeFolderRelinkPlanner {

namespace {

// The parts of a locator that count when two are compared. An absent optional differs from one
// holding an empty string, so a locator without a volume key does not equal one whose key is
// empty.
struct EvidenceKey {
    QString kind;
    std::optional<QString> volumeKey;
    QByteArray payload;
    std::optional<IdentityLocatorStrength> strength; // absent for strong keys
    std::optional<QString> providerClass;
    bool operator==(const EvidenceKey&) const = default;
};

// Must cover no more than operator== compares, or equal keys could land in different buckets. The
// has_value flags let absent and empty strings hash differently.
size_t qHash(const EvidenceKey& k, size_t seed = 0) noexcept
{
    return qHashMulti(seed, k.kind, k.volumeKey.value_or(QString()), k.volumeKey.has_value(), k.payload,
                      k.strength ? static_cast<int>(*k.strength) : -1, k.providerClass.value_or(QString()),
                      k.providerClass.has_value());
}

// Keys without a volume stay in the set; it is strongEvidenceCarries that refuses them.
QSet<EvidenceKey> strongKeys(const QList<IdentityLocatorRecord>& records)
{
    QSet<EvidenceKey> keys;
    for (const IdentityLocatorRecord& r : records)
        if (r.strength == IdentityLocatorStrength::strong)
            keys.insert({r.kind, r.volumeKey, r.payload, std::nullopt, r.providerClass});
    return keys;
}

// A suggestion looks for photos that come back under another path, which is also what a volume
// mounted again does, and a volume mounted again gets another device number. So a suggestion
// compares a stat target without its device number; its inode, generation and birth time, and
// every other locator, stay exact.
EvidenceKey suggestionKey(const IdentityLocatorRecord& r)
{
    const bool statTarget = r.kind == QLatin1String(IdentityLocatorKinds::statTarget);
    return {r.kind, r.volumeKey,
            statTarget ? IdentityLocatorKinds::statTargetWithoutDevice(r.payload) : r.payload, r.strength,
            r.providerClass};
}

// These keys search the whole catalogue outside the destination, so a locator that names no volume
// is left out: it could not say which disk its payload belongs to.
QSet<EvidenceKey> suggestionKeys(const QList<IdentityLocatorRecord>& records)
{
    QSet<EvidenceKey> keys;
    for (const IdentityLocatorRecord& r : records)
        if ((r.strength == IdentityLocatorStrength::session || r.strength == IdentityLocatorStrength::weak) &&
            r.volumeKey && !r.volumeKey->isEmpty())
            keys.insert(suggestionKey(r));
    return keys;
}

// Every locator but the revision ones, as a suggestion compares them; no volume key required.
QSet<EvidenceKey> completeProviderEvidence(const QList<IdentityLocatorRecord>& records)
{
    QSet<EvidenceKey> keys;
    for (const IdentityLocatorRecord& r : records)
        if (r.strength != IdentityLocatorStrength::revision)
            keys.insert(suggestionKey(r));
    return keys;
}

QStringList fromPaths(const QList<IdentityRelinkMove>& moves)
{
    QStringList paths;
    for (const IdentityRelinkMove& move : moves)
        paths.append(move.fromPath);
    return paths;
}

QSet<QString> assetIDs(const QList<IdentityRelinkMove>& moves)
{
    QSet<QString> ids;
    for (const IdentityRelinkMove& move : moves)
        ids.insert(move.assetID);
    return ids;
}

// The part "/" always comes first, so two paths share at least that one; /a//b gives "/", "a" and
// "b".
QStringList components(const QString& path)
{
    QStringList parts{QStringLiteral("/")};
    for (const QString& part : path.split(u'/', Qt::SkipEmptyParts))
        parts.append(part);
    return parts;
}

QString joinComponents(const QStringList& parts)
{
    if (parts.size() <= 1)
        return QStringLiteral("/");
    return QStringLiteral("/") + parts.mid(1).join(u'/');
}

// Strong evidence carries the move: a bound strong key shared with the photo, and content unchanged.
std::expected<bool, IdentityCaptureError>
strongEvidenceCarries(const IdentityRelinkMove& move, const QHash<QString, IdentityScanEntry>& scanLocators,
                      const QHash<QString, const IdentityCatalogEntry*>& byID)
{
    const auto scan = scanLocators.constFind(move.toPath);
    const IdentityCatalogEntry* catalog = byID.value(move.assetID);
    if (scan == scanLocators.cend() || !catalog)
        return false;
    const QSet<EvidenceKey> scanKeys = strongKeys(scan->locators);
    if (scanKeys.isEmpty())
        return false;
    // A single strong key without a volume refuses the photo, even if its other keys would match.
    for (const EvidenceKey& key : scanKeys)
        if (!key.volumeKey || key.volumeKey->isEmpty())
            return false;
    // One shared key is enough here, unlike supportingEvidenceExactlyMatches, which wants both
    // sides equal.
    if (!scanKeys.intersects(strongKeys(catalog->locators)))
        return false;
    auto continuity = IdentityReconciler::revisionContinuity(*scan, *catalog);
    if (!continuity)
        return std::unexpected(continuity.error());
    return *continuity == IdentityRevisionContinuity::unchanged;
}

} // namespace

// The slash looked for right after the root keeps siblings out: for root /a/b, /a/b/c lies under
// it and /a/bc does not. The root must come without a closing slash, as normalizedRoot gives it;
// "/" has its own case because it is itself a slash.
bool isAtOrUnder(const QString& path, const QString& root)
{
    if (root == u"/")
        return path.startsWith(u'/');
    return path == root || (path.size() > root.size() && path.startsWith(root) && path[root.size()] == u'/');
}

// Takes off one closing slash and leaves a lone "/" alone: /a/ gives /a.
QString normalizedRoot(const QString& root)
{
    return root.size() >= 2 && root.endsWith(u'/') ? root.left(root.size() - 1) : root;
}

// An extra locator on either side makes the sets differ. The empty case is refused first, because
// two files without evidence would otherwise count as equal.
bool supportingEvidenceExactlyMatches(const QList<IdentityLocatorRecord>& scan,
                                      const QList<IdentityLocatorRecord>& catalog)
{
    const QSet<EvidenceKey> scanSide = completeProviderEvidence(scan);
    return !scanSide.isEmpty() && scanSide == completeProviderEvidence(catalog);
}

// Cuts each file's place below the destination off the end of its old path; what is left must be
// the same for all moves. With destination /new, a move from /old/d/x.jpg to /new/d/x.jpg has the
// relative part d/x.jpg and leaves /old. A renamed file, a second source folder, or a source
// directly under "/" gives nothing.
std::optional<QString> inferredSourceRoot(const QList<IdentityRelinkMove>& moves,
                                          const QString& destinationRoot)
{
    if (moves.isEmpty())
        return std::nullopt;
    const QString prefix = destinationRoot == u"/" ? QStringLiteral("/") : destinationRoot + u'/';
    std::optional<QString> common;
    for (const IdentityRelinkMove& move : moves) {
        if (move.toPath == destinationRoot || !move.toPath.startsWith(prefix))
            return std::nullopt;
        const QString relative = move.toPath.mid(prefix.size());
        if (relative.isEmpty() || !move.fromPath.endsWith(u'/' + relative))
            return std::nullopt;
        const QString root = move.fromPath.left(move.fromPath.size() - relative.size() - 1);
        if (root.isEmpty() || (common && *common != root))
            return std::nullopt;
        common = root;
    }
    // At least one move went through the loop, so common is set.
    return normalizedRoot(*common);
}

std::optional<QString> commonParent(const QStringList& paths)
{
    if (paths.isEmpty())
        return std::nullopt;
    QStringList common = components(paths.front());
    if (paths.size() == 1) {
        // A lone path would share all its parts with itself, so the last part is dropped to leave
        // its folder. For a file directly under "/" that leaves the root, which is refused below.
        common.removeLast();
    } else {
        for (const QString& path : paths.mid(1)) {
            const QStringList parts = components(path);
            // For /p/a/x.jpg and /p/b/y.jpg, n stops at 2 after "/" and "p", which gives /p. Later
            // paths can only shorten the common part.
            qsizetype n = 0;
            while (n < common.size() && n < parts.size() && common[n] == parts[n])
                ++n;
            common = common.mid(0, n);
        }
        if (common.size() < 2)
            return std::nullopt;
    }
    const QString parent = joinComponents(common);
    if (common.isEmpty() || parent == u"/")
        return std::nullopt;
    return parent;
}

// Works in three stages. First the scan, the mounted root and the second observation must hold, or
// the answer is a veto. Then the facts are gathered: source folder, photos catalogued under it,
// other photos at the destination, strong evidence. Last, the tests run from the gravest down, and
// only a move that passes them all becomes a package. An error while comparing revisions ends the
// assessment and is returned.
std::expected<WholeFolderRelinkDecision, IdentityCaptureError>
assess(const IdentityReconcilePlan& plan, const QList<IdentityCatalogEntry>& catalog,
       const QHash<QString, IdentityScanEntry>& scanLocators, const QString& destinationRoot,
       const Scanner::Snapshot& finalSnapshot, const std::optional<IdentityMountedRootObservation>& finalRoot,
       const std::optional<IdentityPrecommitEvidence>& precommit)
{
    const QString root = normalizedRoot(destinationRoot);
    QList<IdentityRelinkMove> moves, crossRoot;
    for (const IdentityReconcilePlannedEntry& entry : plan.entries) {
        const IdentityReconcileClassification& c = entry.classification;
        if (c.kind != IdentityReconcileClassification::Kind::relocated)
            continue;
        // A relocation inside the root goes into moves alone: it counts for pureMove below but is
        // no part of an offer or a package.
        moves.append({c.assetID, c.fromPath, c.toPath});
        if (!isAtOrUnder(c.fromPath, root))
            crossRoot.append(moves.back());
    }
    const auto veto = [](WholeFolderRelinkVeto v) { return WholeFolderRelinkDecision{v}; };
    if (crossRoot.isEmpty())
        return WholeFolderRelinkDecision{WholeFolderRelinkDecision::NotCrossRoot{}};
    if (!finalSnapshot.complete || !finalSnapshot.statFailures.isEmpty())
        return veto(WholeFolderRelinkVeto::incompleteScan);
    if (!finalRoot || finalRoot->rootPath != root)
        return veto(WholeFolderRelinkVeto::unmountedDestination);
    if (!precommit)
        return veto(WholeFolderRelinkVeto::missingSecondObservation);
    if (!precommit->watcherStable || precommit->refreshPendingAtStart)
        return veto(WholeFolderRelinkVeto::watcherEvent);
    // Has to follow the tests of finalRoot and precommit, as both are dereferenced here.
    if (!precommit->isStable(finalSnapshot, scanLocators, *finalRoot))
        return veto(WholeFolderRelinkVeto::changedSecondObservation);

    const std::optional<QString> inferred = inferredSourceRoot(crossRoot, root);
    // The common parent is a looser guess that serves the counts and names the source in an offer;
    // a package is reached only with an inferred root.
    const std::optional<QString> source = inferred ? inferred : commonParent(fromPaths(crossRoot));
    // Each planned entry must be a relocation and the entries must be as many as the scanned
    // files. With ten entries of which one is a new photo, moves holds 9 and the move is partial.
    const bool pureMove =
        moves.size() == plan.entries.size() && plan.entries.size() == finalSnapshot.assets.size();
    const auto offer = [&](IdentityRelinkOfferReason reason) {
        return WholeFolderRelinkDecision{
            IdentityRelinkOffer(source.value_or(QString()), root, crossRoot, reason)};
    };
    // Without a source folder there is no population to count, so this offer returns before the
    // destination is checked for other photos.
    if (!source || *source == u"/")
        return WholeFolderRelinkDecision{
            IdentityRelinkOffer(QString(), root, crossRoot, IdentityRelinkOfferReason::inconsistentPrefix)};

    const QSet<QString> movedIDs = assetIDs(crossRoot);
    QSet<QString> sourcePhotos;
    qsizetype sourceCount = 0;
    bool occupied = false;
    QHash<QString, const IdentityCatalogEntry*> byID;
    for (const IdentityCatalogEntry& entry : catalog) {
        byID.insert(entry.location.assetID, &entry);
        // Such entries stay in byID, where the evidence check looks photos up, but they count
        // neither as left behind at the source nor as occupying the destination.
        if (entry.location.state != IdentityLocationState::active || !entry.location.path)
            continue;
        if (isAtOrUnder(*entry.location.path, *source)) {
            sourcePhotos.insert(entry.location.assetID);
            ++sourceCount;
        }
        if (isAtOrUnder(*entry.location.path, root) && !movedIDs.contains(entry.location.assetID))
            occupied = true;
    }
    // The sets show whether a photo stayed behind or came from elsewhere; the count catches
    // duplicates, which a set would swallow. With three photos catalogued under the source and two
    // moved, 3 against 2 makes the population incomplete.
    const bool completePopulation = sourceCount == crossRoot.size() && sourcePhotos == movedIDs;

    bool strongAgreement = true;
    // One photo without carrying evidence settles the question for the whole folder, so the loop
    // stops there.
    for (const IdentityRelinkMove& move : crossRoot) {
        auto carries = strongEvidenceCarries(move, scanLocators, byID);
        if (!carries)
            return std::unexpected(carries.error());
        if (!*carries) {
            strongAgreement = false;
            break;
        }
    }
    QSet<EvidenceKey> allKeys;
    // A key held by two moved files adds 2 to keyCount but only one element to allKeys. The sizes
    // then differ, and the evidence cannot tell those files apart.
    qsizetype keyCount = 0;
    for (const IdentityRelinkMove& move : crossRoot) {
        const QSet<EvidenceKey> keys = strongKeys(scanLocators.value(move.toPath).locators);
        keyCount += keys.size();
        allKeys.unite(keys);
    }
    const bool uniqueKeys = allKeys.size() == keyCount;

    // A collision outranks the offers. Of the offers, the first reason that applies is the one
    // given, so a partial move is reported as such even when its evidence is weak too.
    if (occupied)
        return veto(WholeFolderRelinkVeto::destinationCollision);
    if (!pureMove)
        return offer(IdentityRelinkOfferReason::partialMove);
    if (!completePopulation)
        return offer(IdentityRelinkOfferReason::incompletePopulation);
    if (!inferred)
        return offer(IdentityRelinkOfferReason::inconsistentPrefix);
    // A volume that does not allow automatic relinking, missing strong evidence and repeated keys
    // all share this one reason.
    if (!finalRoot->allowsAutomaticRelink || !strongAgreement || !uniqueKeys)
        return offer(IdentityRelinkOfferReason::unapprovedVolume);
    return WholeFolderRelinkDecision{WholeFolderRelinkPackage(*source, root, crossRoot)};
}

// Indexes the evidence of active photos outside the destination, then looks up each scanned file.
// A file without candidates is passed over; a file with candidates but no accepted match is
// ambiguous, and one such file makes the whole answer Ambiguous, dropping the moves already found.
// A match needs a single candidate not claimed before, equal evidence and an unchanged revision.
std::expected<IdentityExplicitSuggestionDecision, IdentityCaptureError>
explicitSuggestion(const Scanner::Snapshot& snapshot, const QHash<QString, IdentityScanEntry>& scanLocators,
                   const QList<IdentityCatalogEntry>& catalog, const QString& destinationRoot)
{
    using Decision = IdentityExplicitSuggestionDecision;
    if (!snapshot.complete || !snapshot.statFailures.isEmpty())
        return Decision{Decision::None{}};
    const QString root = normalizedRoot(destinationRoot);
    QList<const IdentityCatalogEntry*> outside;
    QHash<QString, const IdentityCatalogEntry*> byID;
    // Several photos can share a key, so each key leads to a set of asset IDs; a file that reaches
    // two of them stays ambiguous.
    QHash<EvidenceKey, QSet<QString>> index;
    for (const IdentityCatalogEntry& entry : catalog) {
        byID.insert(entry.location.assetID, &entry);
        if (entry.location.state != IdentityLocationState::active || !entry.location.path ||
            isAtOrUnder(*entry.location.path, root))
            continue;
        outside.append(&entry);
        for (const EvidenceKey& key : suggestionKeys(entry.locators))
            index[key].insert(entry.location.assetID);
    }

    QList<IdentityRelinkMove> moves;
    QStringList ambiguous;
    QSet<QString> claimed;
    for (const Asset& asset : snapshot.assets) {
        const auto scan = scanLocators.constFind(asset.url);
        if (scan == scanLocators.cend())
            continue;
        QSet<QString> candidates;
        for (const EvidenceKey& key : suggestionKeys(scan->locators))
            candidates.unite(index.value(key));
        if (candidates.isEmpty())
            continue;
        bool matched = false;
        if (candidates.size() == 1) {
            const QString c = *candidates.cbegin();
            // The claim is noted before the evidence is compared, so a second file leading to the
            // same photo is ambiguous even if the first one failed to match.
            const bool firstClaim = !claimed.contains(c);
            claimed.insert(c);
            const IdentityCatalogEntry* entry = byID.value(c);
            // The index needed only one common key to name this candidate; now all locators except
            // the revision ones must agree.
            if (firstClaim && entry && supportingEvidenceExactlyMatches(scan->locators, entry->locators)) {
                auto continuity = IdentityReconciler::revisionContinuity(*scan, *entry);
                if (!continuity)
                    return std::unexpected(continuity.error());
                if (*continuity == IdentityRevisionContinuity::unchanged && entry->location.path) {
                    moves.append({c, *entry->location.path, asset.url});
                    matched = true;
                }
            }
        }
        if (!matched)
            ambiguous.append(asset.url);
    }
    if (!ambiguous.isEmpty()) {
        // Sorting makes the list independent of the order in which the files were scanned.
        IdentityPaths::sortAsBytes(ambiguous);
        return Decision{Decision::Ambiguous{ambiguous}};
    }
    if (moves.isEmpty())
        return Decision{Decision::None{}};
    const std::optional<QString> inferred = inferredSourceRoot(moves, root);
    const std::optional<QString> source = inferred ? inferred : commonParent(fromPaths(moves));
    // The photos matched one by one but share no folder that could be offered as the source, so
    // all their new paths are reported as ambiguous.
    if (!source || *source == u"/") {
        QStringList paths;
        for (const IdentityRelinkMove& move : moves)
            paths.append(move.toPath);
        IdentityPaths::sortAsBytes(paths);
        return Decision{Decision::Ambiguous{paths}};
    }
    // Every active photo still catalogued under the source, moved or not; one without a move shows
    // that the folder did not come over whole.
    QSet<QString> outsideUnderSource;
    for (const IdentityCatalogEntry* entry : outside)
        if (isAtOrUnder(*entry->location.path, *source))
            outsideUnderSource.insert(entry->location.assetID);
    // Also asks that no scanned file went unmatched and that each kept its relative place. With
    // five files scanned and four matched, 4 against 5 makes it a partial move.
    const bool whole =
        outsideUnderSource == assetIDs(moves) && moves.size() == snapshot.assets.size() && inferred;
    // Even a whole folder ends as an offer here, since strong evidence was not what paired the
    // files.
    return Decision{IdentityRelinkOffer(*source, root, moves,
                                        whole ? IdentityRelinkOfferReason::weakEvidence
                                              : IdentityRelinkOfferReason::partialMove)};
}

} // namespace tarvo::WholeFolderRelinkPlanner
