// The plan steps around the reconciler: cross-root copies and moves, confirmed relinks and the
// protection of photos whose absence the scan does not prove.
#include "Identity/IdentityContentWindow.h"
#include "Identity/IdentityCrossRootCopies.h"
#include "Identity/IdentityPlanAdjustments.h"
#include "Identity/IdentitySourceChecks.h"
#include "IdentityTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

using namespace tarvo;

namespace {

using S = IdentityLocatorStrength;
using Classification = IdentityReconcileClassification;

// Kind and volume are fixed, so two of these records are the same key exactly when their payloads
// are equal.
IdentityLocatorRecord strong(const char* payload)
{
    return {QStringLiteral("x"),
            QStringLiteral("apfs.fileid.v1"),
            QStringLiteral("vol"),
            payload,
            S::strong,
            std::nullopt,
            1.0};
}

// Each call gives an equal record, so this evidence agrees between any two photos that carry it.
// It can support a match but cannot tell the photos of these tests apart; the strong keys or the
// paths do that.
IdentityLocatorRecord content()
{
    return {QStringLiteral("x"),
            QStringLiteral("ext4.generation.v1"),
            QStringLiteral("vol"),
            IdentityContentWindow::encode({10, 1, 0, QByteArray(32, 'c')}),
            S::revision,
            QStringLiteral("linux.content-window.v1"),
            1.0};
}

// The volume can be changed so that a photo's evidence names another volume, or two volumes at
// once. The cases on unproven absence rest on this.
IdentityLocatorRecord session(const char* payload, const char* volume = "vol")
{
    return {QStringLiteral("x"),
            QStringLiteral("stat.target.v1"),
            QString::fromUtf8(volume),
            payload,
            S::session,
            std::nullopt,
            1.0};
}

// These are references to the helper functions, not wrappers. A function reference carries no
// default arguments, so calls through these names have to pass every argument.
constexpr auto& asset = test::identityAsset;
constexpr auto& photo = test::activePhoto;

// The entry starts with no catalogue photo attached, and its asset has the scan's id "s". The link
// to a catalogued photo is in the classification alone.
IdentityReconcilePlannedEntry planned(const QString& path, Classification c)
{
    return {asset(QStringLiteral("s"), path), std::nullopt, {}, std::move(c)};
}

} // namespace

TEST(IdentityCrossRoot, PotentialMovesNeedOneOutsidePhotoClaimedOnce)
{
    Scanner::Snapshot snapshot;
    QHash<QString, IdentityScanEntry> locators;
    // Fills the snapshot and the locator map together under the same path, because the function
    // under test receives both and they have to describe the same files.
    const auto scanned = [&](const char* path, QList<IdentityLocatorRecord> evidence) {
        const QString p = QString::fromUtf8(path);
        snapshot.assets.append(asset(QStringLiteral("s"), p));
        locators.insert(p, {asset(QStringLiteral("s"), p), std::move(evidence), 1});
    };
    scanned("/new/a.nef", {strong("a"), content()});  // subset of a's keys: a move
    scanned("/new/b1.nef", {strong("b"), content()}); // b claimed twice: no move
    scanned("/new/b2.nef", {strong("b"), content()});
    scanned("/new/c.nef", {strong("c"), strong("z"), content()}); // a key the photo lacks
    scanned("/new/d.nef", {strong("d")});                         // no revision: unproven
    // Photo a also holds the key a2, which the scan did not see. That is allowed, since the
    // scanned keys {a} lie within {a, a2}, whereas {c, z} does not lie within {c}. The photo "in"
    // is already below /new and so is no candidate for a move from outside.
    const QList<IdentityCatalogEntry> catalog{
        photo(QStringLiteral("a"), QStringLiteral("/old/a.nef"), {strong("a"), strong("a2"), content()}),
        photo(QStringLiteral("b"), QStringLiteral("/old/b.nef"), {strong("b"), content()}),
        photo(QStringLiteral("c"), QStringLiteral("/old/c.nef"), {strong("c"), content()}),
        photo(QStringLiteral("d"), QStringLiteral("/old/d.nef"), {strong("d"), content()}),
        photo(QStringLiteral("in"), QStringLiteral("/new/in.nef"), {strong("i")})};
    const auto moves = IdentityCrossRootCopies::potentialCrossRootStrongMoves(snapshot, locators, catalog,
                                                                              QStringLiteral("/new"));
    ASSERT_TRUE(moves);
    EXPECT_EQ(*moves, (QList<IdentityRelinkMove>{{QStringLiteral("a"), QStringLiteral("/old/a.nef"),
                                                  QStringLiteral("/new/a.nef")}}));

    // Protection strips the strong evidence on both sides.
    const QSet<QString> protectedIDs{QStringLiteral("a")};
    // Without strong evidence the protected photo can no longer be matched to the file by a strong
    // key, so a later step has no such ground to move it while its original is still in place.
    const auto shieldedCatalog =
        IdentityCrossRootCopies::catalogProtectingPresentCrossRootSources(catalog, protectedIDs);
    // Both strong keys of a are gone, including a2, which no scanned file shares. The revision
    // record stays.
    EXPECT_EQ(shieldedCatalog[0].locators, QList<IdentityLocatorRecord>{content()});
    EXPECT_EQ(shieldedCatalog[1].locators, catalog[1].locators);
    // Scanned assets carry the id "s", not "a", so the files to strip have to be found through the
    // catalogue entry of the protected photo.
    const auto shieldedScan =
        IdentityCrossRootCopies::scansProtectingPresentCrossRootCopies(locators, catalog, protectedIDs);
    EXPECT_EQ(shieldedScan.value(QStringLiteral("/new/a.nef")).locators,
              QList<IdentityLocatorRecord>{content()});
    // b1 belongs to a photo that is not protected, so its strong key stays although it has the
    // same kind and volume as the stripped one.
    EXPECT_EQ(shieldedScan.value(QStringLiteral("/new/b1.nef")).locators,
              locators.value(QStringLiteral("/new/b1.nef")).locators);
}

TEST(IdentityCrossRoot, ResolvingCopiesAgainstTheirSources)
{
    const test::TrustedVolumeTree tree;
    const QString& root = tree.root;
    const IdentityLocatorProvider::Options& options = tree.options;
    // The first write is expected to fail while the folder "old" does not exist; the right-hand
    // side then creates the folder and writes again. If the first write succeeds, the rest is
    // skipped.
    ASSERT_TRUE(test::writePattern(root + QStringLiteral("/old/a.nef"), 100, 'a') ||
                (QDir().mkpath(root + QStringLiteral("/old")) &&
                 test::writePattern(root + QStringLiteral("/old/a.nef"), 100, 'a')));
    Asset proposed = asset(QStringLiteral("a"), root + QStringLiteral("/old/a.nef"));
    const auto source = IdentitySourceChecks::freshSourceScan(proposed.url, proposed, options);
    ASSERT_TRUE(source);
    // Locators, size and modification time are taken from a scan of the real file, so the
    // catalogue entry agrees with what a check of the original on disk will find.
    IdentityCatalogEntry present = photo(QStringLiteral("a"), proposed.url, source->locators);
    present.asset.size = source->asset.size;
    present.asset.mtimeMs = source->asset.mtimeMs;
    IdentityCatalogEntry unknown =
        photo(QStringLiteral("u"), root + QStringLiteral("/elsewhere/u.nef"), {session("s")});
    unknown.locators.append(session("t", "another")); // two volumes: absence unproven

    const QString destination = root + QStringLiteral("/new");
    // Plans one relocation for each photo, from its catalogued path to the same file name below
    // the destination: /old/a.nef becomes /new/a.nef. These entries come first and in the order
    // given, so entries[0] and entries[1] below stand for the first and second photo.
    const auto planFor = [&](const QList<IdentityCatalogEntry>& moved) {
        QList<IdentityReconcilePlannedEntry> entries;
        for (const IdentityCatalogEntry& entry : moved)
            entries.append(
                planned(destination + u'/' + entry.asset.url.section(u'/', -1),
                        Classification::relocated(entry.location.assetID, *entry.location.path,
                                                  destination + u'/' + entry.asset.url.section(u'/', -1))));
        // Both ends of this relocation are below the destination, so it does not cross roots. It
        // shows what resolving the copies does to an ordinary move in the same plan.
        entries.append(
            planned(destination + QStringLiteral("/inside.nef"),
                    Classification::relocated(QStringLiteral("i"), destination + QStringLiteral("/x.nef"),
                                              destination + QStringLiteral("/inside.nef"))));
        return IdentityReconcilePlan(IdentityMode::automatic, entries, {}, {}, {}, false, true);
    };

    // The original is still there: the file is a copy, a photo of its own.
    const auto copies = IdentityCrossRootCopies::planResolvingCrossRootCopies(planFor({present}), {present},
                                                                              destination, options);
    EXPECT_EQ(copies.entries[0].classification, Classification::newFile());
    // The file becomes a new photo, so the entry must not keep a link to the catalogued one;
    // otherwise the copy could still be taken for the original.
    EXPECT_FALSE(copies.entries[0].catalog.has_value());
    EXPECT_TRUE(copies.conflicts.isEmpty());
    EXPECT_TRUE(copies.appliesRelocations); // the move inside the root still stands

    // One source present, one unproven: every cross-root relocation is refused as ambiguous.
    const auto mixed = IdentityCrossRootCopies::planResolvingCrossRootCopies(
        planFor({present, unknown}), {present, unknown}, destination, options);
    // Photo a is refused here although its source is provably present and it was resolved as a
    // copy a moment ago. One unproven source is enough to change the outcome for the others.
    EXPECT_EQ(mixed.entries[0].classification,
              Classification::conflict(IdentityReconcileConflictReason::ambiguousRelinkSuggestion));
    EXPECT_EQ(mixed.entries[1].classification,
              Classification::conflict(IdentityReconcileConflictReason::ambiguousRelinkSuggestion));
    // The refused relocations are gathered into a single conflict that names both photos, not one
    // conflict for each.
    ASSERT_EQ(mixed.conflicts.size(), 1);
    EXPECT_EQ(mixed.conflicts[0].catalogAssetIDs, (QStringList{QStringLiteral("a"), QStringLiteral("u")}));
    EXPECT_TRUE(mixed.opensCircuitBreaker);
    // This flag covers the whole plan, so the move inside the root is held back too, unlike in the
    // case with copies only.
    EXPECT_FALSE(mixed.appliesRelocations);

    // Gone from the trusted volume: the relocation is genuine and the plan is unchanged.
    QFile::remove(proposed.url);
    // The file had to stay on disk until now, because the two earlier cases depend on finding it.
    // The whole plans are compared, so a change to any compared part would show, not only one to
    // the first entry.
    const IdentityReconcilePlan moved = planFor({present});
    EXPECT_EQ(IdentityCrossRootCopies::planResolvingCrossRootCopies(moved, {present}, destination, options),
              moved);
}

TEST(IdentityPlanAdjustments, ConfirmedRelinksAndProtectedMissingPhotos)
{
    using namespace IdentityPlanAdjustments;
    // Both photos and both scanned files share this evidence, so it cannot say which file belongs
    // to which photo. The pairing has to come from the moves in the offer.
    const QList<IdentityLocatorRecord> evidence{session("s"), content()};
    const QList<IdentityCatalogEntry> catalog{
        photo(QStringLiteral("a"), QStringLiteral("/old/a.nef"), evidence),
        photo(QStringLiteral("b"), QStringLiteral("/old/b.nef"), evidence)};
    QHash<QString, IdentityScanEntry> scan;
    // The 7 given to each scan entry is the same value as the volume session key of the root
    // observed further down.
    for (const char* path : {"/new/a.nef", "/new/b.nef"})
        scan.insert(QString::fromUtf8(path),
                    {asset(QStringLiteral("s"), QString::fromUtf8(path)), evidence, 7});
    const IdentityRelinkOffer offer(
        QStringLiteral("/old"), QStringLiteral("/new"),
        {{QStringLiteral("a"), QStringLiteral("/old/a.nef"), QStringLiteral("/new/a.nef")},
         {QStringLiteral("b"), QStringLiteral("/old/b.nef"), QStringLiteral("/new/b.nef")}},
        IdentityRelinkOfferReason::weakEvidence);
    // The reconciler's result before confirmation: both files count as new and relocations are
    // off. Confirming has to change both.
    const IdentityReconcilePlan plan(IdentityMode::automatic,
                                     {planned(QStringLiteral("/new/a.nef"), Classification::newFile()),
                                      planned(QStringLiteral("/new/b.nef"), Classification::newFile())},
                                     {}, {}, {}, false, false);
    const auto confirmed =
        planByConfirmingSuggestion(plan, offer, catalog, scan, IdentityMode::automatic, false);
    ASSERT_TRUE(confirmed);
    EXPECT_TRUE(confirmed->appliesRelocations);
    // The entry takes the id and the old path of the catalogued photo b, in place of the scan's id
    // "s".
    EXPECT_EQ(confirmed->entries[1].classification,
              Classification::relocated(QStringLiteral("b"), QStringLiteral("/old/b.nef"),
                                        QStringLiteral("/new/b.nef")));
    // Consent to the offer does not override the mode. In shadow mode the same plan and offer are
    // refused, and the error says which mode held the relocation back.
    EXPECT_EQ(
        std::get<IdentityReconcileDatabaseError>(
            planByConfirmingSuggestion(plan, offer, catalog, scan, IdentityMode::shadow, false).error()),
        IdentityReconcileDatabaseError::relocationSuppressed(IdentityMode::shadow, false));
    // Only the old path of a differs from the catalogue. That is the state after a photo has moved
    // between making the offer and confirming it, and the error names the photo concerned.
    IdentityRelinkOffer stale = offer;
    stale.moves[0].fromPath = QStringLiteral("/old/moved-again.nef");
    EXPECT_EQ(
        std::get<IdentityReconcileDatabaseError>(
            planByConfirmingSuggestion(plan, stale, catalog, scan, IdentityMode::automatic, false).error()),
        IdentityReconcileDatabaseError::staleCatalog(QStringLiteral("a")));
    // The offer still names /new/b.nef, but the plan no longer has an entry for it. The
    // confirmation is vetoed as a whole instead of moving a alone.
    IdentityReconcilePlan partial = plan;
    partial.entries.removeLast();
    EXPECT_EQ(std::get<IdentityReconcileDatabaseError>(
                  planByConfirmingSuggestion(partial, offer, catalog, scan, IdentityMode::automatic, false)
                      .error()),
              IdentityReconcileDatabaseError::precommitVeto(WholeFolderRelinkVeto::changedSecondObservation));

    // The offer covers both photos catalogued below /old, so it counts as a move of the whole
    // folder.
    const auto package = confirmedWholeFolderPackage(offer, catalog);
    ASSERT_TRUE(package);
    EXPECT_EQ(package->moves.size(), 2);
    // The moves are the same as before and still cover the folder; the reason alone rules the
    // package out.
    IdentityRelinkOffer partialMove = offer;
    partialMove.reason = IdentityRelinkOfferReason::partialMove;
    EXPECT_FALSE(confirmedWholeFolderPackage(partialMove, catalog));
    // A third photo below /old that the offer does not mention means that the offer no longer
    // covers the whole folder, so there is no package.
    QList<IdentityCatalogEntry> larger = catalog;
    larger.append(photo(QStringLiteral("c"), QStringLiteral("/old/c.nef"), evidence));
    EXPECT_FALSE(confirmedWholeFolderPackage(offer, larger));

    // Missing photos: only those on the observed volume session, on a volume that allows it, whose
    // evidence names that volume alone.
    const IdentityMountedRootObservation root{QStringLiteral("/old"),
                                              7,
                                              QStringLiteral("vol"),
                                              QStringLiteral("ext4"),
                                              QStringLiteral("/"),
                                              false,
                                              true};
    // Only m1 has evidence that names the observed volume and no other. m2 points to another
    // volume, and m3 has no locators at all, so nothing ties it to a volume.
    QList<IdentityCatalogEntry> missingCatalog{
        photo(QStringLiteral("m1"), QStringLiteral("/old/1.nef"), {session("s")}),
        photo(QStringLiteral("m2"), QStringLiteral("/old/2.nef"), {session("s", "another")}),
        photo(QStringLiteral("m3"), QStringLiteral("/old/3.nef"), {})};
    const IdentityReconcilePlan missing(IdentityMode::automatic,
                                        {planned(QStringLiteral("/new/a.nef"), Classification::newFile())},
                                        {QStringLiteral("m1"), QStringLiteral("m2"), QStringLiteral("m3")},
                                        {QStringLiteral("p")}, {}, false, false);
    const auto split = planProtectingUnprovenMissing(missing, missingCatalog, scan, root);
    EXPECT_EQ(split.missingAssetIDs, QStringList{QStringLiteral("m1")});
    // The photos held back here join p, which was protected before the call; earlier protection is
    // kept.
    EXPECT_EQ(split.protectedMissingAssetIDs,
              (QStringList{QStringLiteral("m2"), QStringLiteral("m3"), QStringLiteral("p")}));
    // Only the session key changes, from 7 to 8, and m1 is no longer reported as missing. The same
    // volume name is not enough: the observation has to belong to the same volume session.
    IdentityMountedRootObservation otherSession = root;
    otherSession.targetVolumeSessionKey = 8;
    EXPECT_TRUE(
        planProtectingUnprovenMissing(missing, missingCatalog, scan, otherSession).missingAssetIDs.isEmpty());
    // With no observation of the root there is nothing to prove an absence with, so no photo is
    // left as missing.
    EXPECT_TRUE(
        planProtectingUnprovenMissing(missing, missingCatalog, scan, std::nullopt).missingAssetIDs.isEmpty());
}
