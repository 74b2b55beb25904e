// The mounted-root observation, the precommit evidence and the whole-folder relink planner.
#include "Identity/IdentityContentWindow.h"
#include "Identity/WholeFolderRelinkPlanner.h"
#include "IdentityTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <cmath>

using namespace tarvo;
using namespace tarvo::WholeFolderRelinkPlanner;

namespace {

using S = IdentityLocatorStrength;

// The asset id and the time are fillers, which the stability check below ignores. The provider
// class is left unset, and tests that need a content window record set it afterwards.
IdentityLocatorRecord locator(const char* kind, QByteArray payload, S strength, const char* volume = "vol")
{
    return {QStringLiteral("x"),
            QString::fromUtf8(kind),
            QString::fromUtf8(volume),
            std::move(payload),
            strength,
            std::nullopt,
            1.0};
}

constexpr auto& asset = test::identityAsset;
constexpr auto& photo = test::activePhoto;

// The volume is the default one of the locator helper, and 7 is the session key that the scan
// entries below carry too, so root and evidence agree unless a test changes one of them.
IdentityMountedRootObservation root(const QString& path, bool automatic = false)
{
    return {path, 7, QStringLiteral("vol"), QStringLiteral("ext4"), QStringLiteral("/"), automatic, true};
}

// A folder moved from /old to /new: two files, each with its own strong key and unchanged content.
using Moves = QList<std::pair<QString, QString>>;

// Holds one move from each side the planner looks at: the scan, the locators found by it, the
// catalog from before the move and the plan that joins them. They are built together so that a
// test can spoil one part while the rest still fit.
struct Move {
    Scanner::Snapshot snapshot;
    QHash<QString, IdentityScanEntry> locators;
    QList<IdentityCatalogEntry> catalog;
    IdentityReconcilePlan plan;

    explicit Move(Moves moves = {{"/old/a.nef", "/new/a.nef"}, {"/old/b.nef", "/new/b.nef"}})
    {
        int n = 0;
        for (const auto& [from, to] : moves) {
            const QString id = QStringLiteral("id%1").arg(n);
            // Must be built before the evidence list below raises n. So the first file gets id0, a
            // content hash of 'a' bytes and strong key "0", and the second gets id1, 'b' bytes and
            // key "1".
            IdentityLocatorRecord content = locator(
                "ext4.generation.v1",
                IdentityContentWindow::encode({10, 1, 0, QByteArray(32, char('a' + n))}), S::revision);
            content.providerClass = QStringLiteral("linux.content-window.v1");
            // The strong key comes first in the list, and tests further down rely on that index
            // when they overwrite its payload.
            const QList<IdentityLocatorRecord> evidence{
                locator("apfs.fileid.v1", QByteArray::number(n++), S::strong),
                locator("stat.target.v1", "s", S::session), content};
            snapshot.assets.append(asset(QStringLiteral("scan"), to));
            locators.insert(to, {asset(QStringLiteral("scan"), to), evidence, 7});
            // The catalog gets the very evidence the scan found, so both sides match exactly. It
            // must be appended before the plan entry, which takes its asset from the catalog's
            // last element.
            catalog.append(photo(id, from, evidence));
            plan.entries.append({asset(QStringLiteral("scan"), to), catalog.back().asset, evidence,
                                 IdentityReconcileClassification::relocated(id, from, to)});
        }
    }

    // An undisturbed second observation: the same scan and locators, the same root before and
    // after, a stable watcher and no refresh pending. It copies the members as they are now, so a
    // test must change them before calling this.
    IdentityPrecommitEvidence precommit(bool automatic = false) const
    {
        return {snapshot,
                locators,
                root(QStringLiteral("/new"), automatic),
                root(QStringLiteral("/new"), automatic),
                true,
                false};
    }

    WholeFolderRelinkDecision assess(std::optional<IdentityMountedRootObservation> finalRoot,
                                     std::optional<IdentityPrecommitEvidence> evidence,
                                     const QString& destination = QStringLiteral("/new")) const
    {
        auto decision = WholeFolderRelinkPlanner::assess(plan, catalog, locators, destination, snapshot,
                                                         finalRoot, evidence);
        // The planner can also return an error, which none of these tests expects. A veto is not
        // an error but one of the values inside the decision.
        EXPECT_TRUE(decision);
        return *decision;
    }
};

// Gives nothing for another kind of decision, so a comparison with an expected veto fails with a
// readable message where std::get would throw.
std::optional<WholeFolderRelinkVeto> vetoOf(const WholeFolderRelinkDecision& d)
{
    if (const auto* v = std::get_if<WholeFolderRelinkVeto>(&d.value))
        return *v;
    return std::nullopt;
}

std::optional<IdentityRelinkOfferReason> offerReason(const WholeFolderRelinkDecision& d)
{
    if (const auto* o = std::get_if<IdentityRelinkOffer>(&d.value))
        return o->reason;
    return std::nullopt;
}

} // namespace

TEST(WholeFolderRelink, VetoesComeInTheOrderOfTheChecks)
{
    using V = WholeFolderRelinkVeto;
    Move move;
    Move incomplete;
    // Just the completeness flag changes; the moves and locators stay valid, so no other check has
    // a reason to object to the scan.
    incomplete.snapshot.complete = false;
    IdentityPrecommitEvidence unstable = move.precommit();
    unstable.watcherStable = false;
    IdentityPrecommitEvidence changed = move.precommit();
    // The root seen before stays at /new, so the two observations in the evidence no longer agree
    // with each other.
    changed.rootAfter.mountPoint = QStringLiteral("/elsewhere");
    // Root and evidence are missing here as well, yet the incomplete scan is reported, which
    // places that check first. The next line has a complete scan and shows that a missing root is
    // reported ahead of missing evidence.
    EXPECT_EQ(vetoOf(incomplete.assess(std::nullopt, std::nullopt)), V::incompleteScan);
    EXPECT_EQ(vetoOf(move.assess(std::nullopt, std::nullopt)), V::unmountedDestination);
    // A root that was observed, but for another folder than the destination, counts the same as
    // none.
    EXPECT_EQ(vetoOf(move.assess(root(QStringLiteral("/other")), move.precommit())), V::unmountedDestination);
    EXPECT_EQ(vetoOf(move.assess(root(QStringLiteral("/new")), std::nullopt)), V::missingSecondObservation);
    EXPECT_EQ(vetoOf(move.assess(root(QStringLiteral("/new")), unstable)), V::watcherEvent);
    EXPECT_EQ(vetoOf(move.assess(root(QStringLiteral("/new")), changed)), V::changedSecondObservation);

    // A photo already in the destination besides the moved ones.
    Move collision;
    // This photo is in the catalog under the destination but is not among the moves, so merging
    // the moved photos there would mix two populations.
    collision.catalog.append(photo(QStringLiteral("resident"), QStringLiteral("/new/r.nef"), {}));
    EXPECT_EQ(vetoOf(collision.assess(root(QStringLiteral("/new")), collision.precommit())),
              V::destinationCollision);
}

TEST(WholeFolderRelink, ACleanMoveIsOfferedUnlessTheRootAllowsAutomaticRelink)
{
    Move move;
    // The destination is passed with a trailing slash, while the offer below names it without one.
    // The moves are complete and strongly proven, so the root's missing permission is what turns
    // the relink into an offer.
    const auto offered = move.assess(root(QStringLiteral("/new")), move.precommit(), QStringLiteral("/new/"));
    ASSERT_EQ(offerReason(offered), IdentityRelinkOfferReason::unapprovedVolume);
    const auto& offer = std::get<IdentityRelinkOffer>(offered.value);
    EXPECT_EQ(offer.sourceRoot, QStringLiteral("/old"));
    EXPECT_EQ(offer.destinationRoot, QStringLiteral("/new"));
    EXPECT_EQ(offer.moves.size(), 2);
    EXPECT_EQ(offer.moves[0].toPath, QStringLiteral("/new/a.nef"));

    // Silent only with a hand-built permissive root and strong evidence that carries every move.
    const auto silent = move.assess(root(QStringLiteral("/new"), true), move.precommit(true));
    // The permission is set on the final root and on both roots in the evidence, so the second
    // observation still agrees with the final one.
    ASSERT_TRUE(std::holds_alternative<WholeFolderRelinkPackage>(silent.value));
    EXPECT_EQ(std::get<WholeFolderRelinkPackage>(silent.value).sourceRoot, QStringLiteral("/old"));

    // Two moved files sharing one strong key are not carried silently.
    Move shared;
    // Both sides get the same payload, so every file still matches its photo by value and what is
    // lost is uniqueness. The evidence is made after these loops and so contains the change too.
    for (auto& entry : shared.locators)
        entry.locators[0].payload = "same";
    for (auto& entry : shared.catalog)
        entry.locators[0].payload = "same";
    EXPECT_EQ(offerReason(shared.assess(root(QStringLiteral("/new"), true), shared.precommit(true))),
              IdentityRelinkOfferReason::unapprovedVolume);
}

TEST(WholeFolderRelink, OfferReasons)
{
    // Renames inside the destination are no cross-root relink at all.
    Move rename(Moves{{"/new/a.nef", "/new/b.nef"}});
    // No root and no evidence are given, which would veto a real cross-root move. The answer shows
    // that this question is settled before those checks.
    EXPECT_TRUE(std::holds_alternative<WholeFolderRelinkDecision::NotCrossRoot>(
        rename.assess(std::nullopt, std::nullopt).value));
    // A sibling whose name begins with the root's is outside it.
    Move sibling(Moves{{"/new-2/a.nef", "/new/a.nef"}});
    // "/new-2" begins with the text "/new", so a plain string prefix would take the source for a
    // folder inside the destination and drop the move.
    EXPECT_FALSE(std::holds_alternative<WholeFolderRelinkDecision::NotCrossRoot>(
        sibling.assess(root(QStringLiteral("/new")), sibling.precommit()).value));

    Move partial;
    // The new file goes into the snapshot, the plan and the locators, and the evidence is taken
    // after that, so the scan stays consistent. What remains is a destination that holds a file
    // which did not come from the source.
    partial.snapshot.assets.append(asset(QStringLiteral("n"), QStringLiteral("/new/new.nef")));
    partial.plan.entries.append({asset(QStringLiteral("n"), QStringLiteral("/new/new.nef")),
                                 std::nullopt,
                                 {},
                                 IdentityReconcileClassification::newFile()});
    partial.locators.insert(QStringLiteral("/new/new.nef"),
                            {asset(QStringLiteral("n"), QStringLiteral("/new/new.nef")), {}, 7});
    auto evidence = partial.precommit();
    EXPECT_EQ(offerReason(partial.assess(root(QStringLiteral("/new")), evidence)),
              IdentityRelinkOfferReason::partialMove);

    Move left;
    // This photo is still recorded under /old and is not part of the moves, so the move does not
    // account for everything the catalog has there.
    left.catalog.append(photo(QStringLiteral("stayed"), QStringLiteral("/old/c.nef"), {}));
    EXPECT_EQ(offerReason(left.assess(root(QStringLiteral("/new")), left.precommit())),
              IdentityRelinkOfferReason::incompletePopulation);

    // Below the destination the files are a.nef and b.nef, but below /old they are x/a.nef and
    // y/b.nef. No single replacement of a prefix explains both, so the source root falls back to
    // the common parent /old.
    Move reshuffled(Moves{{"/old/x/a.nef", "/new/a.nef"}, {"/old/y/b.nef", "/new/b.nef"}});
    const auto prefix = reshuffled.assess(root(QStringLiteral("/new")), reshuffled.precommit());
    EXPECT_EQ(offerReason(prefix), IdentityRelinkOfferReason::inconsistentPrefix);
    EXPECT_EQ(std::get<IdentityRelinkOffer>(prefix.value).sourceRoot, QStringLiteral("/old"));

    Move scattered(Moves{{"/a/1.nef", "/new/1.nef"}, {"/b/2.nef", "/new/2.nef"}});
    // The same resident photo vetoes the clean move above as a collision. Here the sources share
    // no usable root, and the decision is an offer for that reason instead.
    scattered.catalog.append(photo(QStringLiteral("resident"), QStringLiteral("/new/r.nef"), {}));
    const auto noRoot = scattered.assess(root(QStringLiteral("/new")), scattered.precommit());
    EXPECT_EQ(offerReason(noRoot), IdentityRelinkOfferReason::inconsistentPrefix);
    // The two sources have just "/" in common, which is not accepted as a root, so the offer names
    // no source root.
    EXPECT_EQ(std::get<IdentityRelinkOffer>(noRoot.value).sourceRoot, QString());
}

TEST(WholeFolderRelink, SourceRootsAndParents)
{
    // Taking /b off the first target leaves /x/1.raw, and taking that off its source leaves /a.
    // The second move gives /a as well, and such agreement is what makes it the source root.
    const QList<IdentityRelinkMove> kept{
        {QStringLiteral("1"), QStringLiteral("/a/x/1.raw"), QStringLiteral("/b/x/1.raw")},
        {QStringLiteral("2"), QStringLiteral("/a/y/2.raw"), QStringLiteral("/b/y/2.raw")}};
    EXPECT_EQ(inferredSourceRoot(kept, QStringLiteral("/b")), QStringLiteral("/a"));
    // The target is the destination root itself, so there is no relative path left to take off the
    // source.
    EXPECT_EQ(inferredSourceRoot({{QStringLiteral("1"), QStringLiteral("/a"), QStringLiteral("/b")}},
                                 QStringLiteral("/b")),
              std::nullopt);
    // Taking /1.raw off the source leaves just the file system root, which is not accepted: it
    // would claim the whole disk as the moved folder.
    EXPECT_EQ(
        inferredSourceRoot({{QStringLiteral("1"), QStringLiteral("/1.raw"), QStringLiteral("/b/1.raw")}},
                           QStringLiteral("/b")),
        std::nullopt);
    EXPECT_EQ(commonParent({QStringLiteral("/a/b.raw")}), QStringLiteral("/a"));
    EXPECT_EQ(commonParent({QStringLiteral("/a.raw")}), std::nullopt);
    // The folders are /a/b and /a/b/d, and the shared part ends at /a/b. Whole path components are
    // compared, and the file names do not take part.
    EXPECT_EQ(commonParent({QStringLiteral("/a/b/c.raw"), QStringLiteral("/a/b/d/e.raw")}),
              QStringLiteral("/a/b"));
    // As with a file directly under "/", a parent that is merely the file system root counts as no
    // parent.
    EXPECT_EQ(commonParent({QStringLiteral("/a/x.raw"), QStringLiteral("/b/y.raw")}), std::nullopt);
    EXPECT_TRUE(isAtOrUnder(QStringLiteral("/media/card/DCIM/a"),
                            normalizedRoot(QStringLiteral("/media/card/DCIM/"))));
    // The root is normalized to "/media/card/DCIM" without its slash, so the test for being under
    // it must itself ask for a separator. Otherwise DCIM2 would pass.
    EXPECT_FALSE(isAtOrUnder(QStringLiteral("/media/card/DCIM2/a"),
                             normalizedRoot(QStringLiteral("/media/card/DCIM/"))));
    // Removing a trailing slash must not empty the root path.
    EXPECT_EQ(normalizedRoot(QStringLiteral("/")), QStringLiteral("/"));

    // The moves are given out of order because the offer sorts them, first by target path and then
    // by asset id. The result is 1, 9, 2: both /b/y targets precede /b/z, and id 1 precedes 9
    // although its source /a/y2 sorts after /a/y.
    const IdentityRelinkOffer offer(QStringLiteral("/a"), QStringLiteral("/b"),
                                    {{QStringLiteral("2"), QStringLiteral("/a/z"), QStringLiteral("/b/z")},
                                     {QStringLiteral("9"), QStringLiteral("/a/y"), QStringLiteral("/b/y")},
                                     {QStringLiteral("1"), QStringLiteral("/a/y2"), QStringLiteral("/b/y")}},
                                    IdentityRelinkOfferReason::weakEvidence);
    EXPECT_EQ(offer.moves[0].assetID, QStringLiteral("1"));
    EXPECT_EQ(offer.moves[2].toPath, QStringLiteral("/b/z"));
    IdentityRelinkOffer other = offer;
    // The reason is part of the id, so an offer for the same moves with another reason counts as a
    // different offer.
    other.reason = IdentityRelinkOfferReason::partialMove;
    EXPECT_NE(offer.id(), other.id());
    // The id joins the two roots, the reason and the sorted moves with the unit separator U+001F.
    // Because the moves are sorted first, the order in which they were found does not change it.
    EXPECT_TRUE(offer.id().startsWith(QStringLiteral("/a\u001F/b\u001FweakEvidence\u001F1\u001F/a/y2")));
}

TEST(WholeFolderRelink, ExplicitSuggestions)
{
    using D = IdentityExplicitSuggestionDecision;
    const auto file = [](const char* path, QList<IdentityLocatorRecord> evidence) {
        return std::pair{QString::fromUtf8(path), evidence};
    };
    const auto run = [](QList<std::pair<QString, QList<IdentityLocatorRecord>>> files,
                        QList<IdentityCatalogEntry> catalog) {
        Scanner::Snapshot snapshot;
        QHash<QString, IdentityScanEntry> locators;
        for (const auto& [path, evidence] : files) {
            snapshot.assets.append(asset(QStringLiteral("s"), path));
            locators.insert(path, {asset(QStringLiteral("s"), path), evidence, 7});
        }
        // Dereferenced unchecked, so these runs must not produce an error; "nothing found" and
        // "ambiguous" are ordinary decisions.
        return *explicitSuggestion(snapshot, locators, catalog, QStringLiteral("/new"));
    };
    const auto weak = [](const char* payload) { return locator("ext4.docid.v1", payload, S::weak); };
    const auto a = photo(QStringLiteral("a"), QStringLiteral("/old/a.nef"), {weak("1")});
    const auto b = photo(QStringLiteral("b"), QStringLiteral("/old/b.nef"), {weak("2")});

    // Every file matched, exactly the outside photos under the source, layout kept: weak evidence.
    // (Without a revision locator continuity is unproven, so a move needs one on both sides.)
    const auto rev = locator("ext4.generation.v1",
                             IdentityContentWindow::encode({10, 1, 0, QByteArray(32, 'h')}), S::revision);
    // Takes the entry by value and returns the changed copy, so the plain photo stays without a
    // revision for the check further down that needs it so.
    auto withRevision = [&](IdentityCatalogEntry e) {
        e.locators.append(rev);
        e.locators.back().providerClass = QStringLiteral("linux.content-window.v1");
        return e;
    };
    auto revisionLocator = rev;
    revisionLocator.providerClass = QStringLiteral("linux.content-window.v1");
    const auto whole = run(
        {file("/new/a.nef", {weak("1"), revisionLocator}), file("/new/b.nef", {weak("2"), revisionLocator})},
        {withRevision(a), withRevision(b)});
    ASSERT_TRUE(std::holds_alternative<IdentityRelinkOffer>(whole.value));
    EXPECT_EQ(std::get<IdentityRelinkOffer>(whole.value).reason, IdentityRelinkOfferReason::weakEvidence);

    // A file without candidates is skipped and makes the offer partial.
    const auto partial =
        run({file("/new/a.nef", {weak("1"), revisionLocator}), file("/new/c.nef", {weak("9")})},
            {withRevision(a)});
    // The file with payload 9 matches no photo, but it is still in the destination. The one match
    // is therefore offered as part of a move, not as the whole.
    EXPECT_EQ(std::get<IdentityRelinkOffer>(partial.value).reason, IdentityRelinkOfferReason::partialMove);

    // Two files claiming one photo: the later one is ambiguous.
    const auto twice = run(
        {file("/new/a.nef", {weak("1"), revisionLocator}), file("/new/a2.nef", {weak("1"), revisionLocator})},
        {withRevision(a)});
    // The first file has already taken the photo when the second asks for it, so just a2.nef is
    // listed.
    EXPECT_EQ(twice, (D{D::Ambiguous{{QStringLiteral("/new/a2.nef")}}}));
    // No revision evidence: continuity unproven, so the file is ambiguous rather than moved.
    EXPECT_EQ(run({file("/new/a.nef", {weak("1")})}, {a}), (D{D::Ambiguous{{QStringLiteral("/new/a.nef")}}}));
    // With no match for a single file there is nothing to offer, and skipping the file leads to
    // none, not to an empty partial offer.
    EXPECT_EQ(run({file("/new/z.nef", {weak("7")})}, {a}), (D{D::None{}}));
}

// A card mounted again gets a new device number, so a suggestion looks past the device number of
// a stat target (device, inode, generation, birth time, 8 bytes each) and nothing else: another
// inode, generation or birth time, another volume, or another locator still tells the files apart.
TEST(WholeFolderRelink, ASuggestionLooksPastOnlyTheDeviceNumberOfAStatTarget)
{
    // The payload is 32 bytes in four fields that start at 0, 8, 16 and 24. Setting the first byte
    // of a field is enough to make it differ, and the rest stays zero.
    const auto stat = [](quint8 device, quint8 inode, quint8 generation, quint8 birth, const char* volume) {
        QByteArray payload(32, '\0');
        payload[0] = char(device);
        payload[8] = char(inode);
        payload[16] = char(generation);
        payload[24] = char(birth);
        return locator("stat.target.v1", payload, S::session, volume);
    };
    auto revision = locator("ext4.generation.v1",
                            IdentityContentWindow::encode({10, 1, 0, QByteArray(32, 'h')}), S::revision);
    revision.providerClass = QStringLiteral("linux.content-window.v1");
    const IdentityCatalogEntry catalogued = photo(QStringLiteral("a"), QStringLiteral("/media/A/DCIM/a.nef"),
                                                  {stat(1, 5, 6, 7, "card"), revision});

    struct Case {
        const char* name;
        QList<IdentityLocatorRecord> scanned;
        bool offered;
    };
    // The refused rows carry the new device number 2 and one further difference, so each shows
    // that tolerance for the device does not spread to that part. The second row shows that an
    // unchanged device is accepted too.
    const Case cases[] = {
        {"another device number", {stat(2, 5, 6, 7, "card"), revision}, true},
        {"the same device number", {stat(1, 5, 6, 7, "card"), revision}, true},
        {"another inode", {stat(2, 9, 6, 7, "card"), revision}, false},
        {"another generation", {stat(2, 5, 9, 7, "card"), revision}, false},
        {"another birth time", {stat(2, 5, 6, 9, "card"), revision}, false},
        {"another volume", {stat(2, 5, 6, 7, "disk"), revision}, false},
        {"a locator more",
         {stat(2, 5, 6, 7, "card"), locator("ext4.docid.v1", "1", S::weak, "card"), revision},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QStringLiteral("/media/B/DCIM/a.nef");
        Scanner::Snapshot snapshot;
        snapshot.assets.append(asset(QStringLiteral("s"), path));
        const QHash<QString, IdentityScanEntry> locators{{path, {snapshot.assets.front(), c.scanned, 2}}};
        const auto decision =
            explicitSuggestion(snapshot, locators, {catalogued}, QStringLiteral("/media/B"));
        ASSERT_TRUE(decision);
        EXPECT_EQ(std::holds_alternative<IdentityRelinkOffer>(decision->value), c.offered);
        // The decision and the comparison it depends on are checked side by side, so a change to
        // one that leaves the other behind shows up here.
        EXPECT_EQ(supportingEvidenceExactlyMatches(c.scanned, catalogued.locators), c.offered);
        if (c.offered) {
            EXPECT_EQ(
                std::get<IdentityRelinkOffer>(decision->value).moves,
                (QList<IdentityRelinkMove>{{QStringLiteral("a"), catalogued.location.lastKnownPath, path}}));
        }
    }
}

TEST(IdentityPrecommitEvidence, StabilityIsPositionalAndExact)
{
    Move move;
    const IdentityPrecommitEvidence evidence = move.precommit();
    const auto finalRoot = root(QStringLiteral("/new"));
    EXPECT_TRUE(evidence.isStable(move.snapshot, move.locators, finalRoot));

    Scanner::Snapshot reordered = move.snapshot;
    // The same files in another order are not the same observation, because the assets are
    // compared position by position.
    std::swap(reordered.assets[0], reordered.assets[1]);
    EXPECT_FALSE(evidence.isStable(reordered, move.locators, finalRoot));
    auto remounted = finalRoot;
    // The path and volume are unchanged, but the session key goes from 7 to 8, which is enough to
    // make the observation unstable.
    remounted.targetVolumeSessionKey = 8;
    EXPECT_FALSE(evidence.isStable(move.snapshot, move.locators, remounted));

    Scanner::Snapshot zero = move.snapshot;
    zero.assets[0].mtimeMs = 0.0;
    auto zeroLocators = move.locators;
    // The scan entry holds its own copy of the asset, which needs the same time as the snapshot.
    // The table is keyed by path, and the asset's url is that path.
    zeroLocators[zero.assets[0].url].asset.mtimeMs = 0.0;
    IdentityPrecommitEvidence positive = evidence;
    positive.firstSnapshot = zero;
    positive.firstLocators = zeroLocators;
    Scanner::Snapshot negative = zero;
    // In C++ 0.0 == -0.0 is true, so an ordinary comparison would accept this snapshot. The check
    // below expects a refusal, which means the times are compared by their exact representation.
    negative.assets[0].mtimeMs = -0.0;
    EXPECT_TRUE(positive.isStable(zero, zeroLocators, finalRoot));
    EXPECT_FALSE(positive.isStable(negative, zeroLocators, finalRoot));

    auto relabelled = move.locators;
    for (auto& entry : relabelled)
        for (auto& l : entry.locators) {
            // The asset id and the update time say who holds a locator and when it was written,
            // not what was seen on disk, so changing both leaves the observation stable.
            l.assetID = QStringLiteral("other");
            l.updatedAt = 99;
        }
    EXPECT_TRUE(evidence.isStable(move.snapshot, relabelled, finalRoot));
    auto grown = move.locators;
    // Which entry begin() gives is not defined for a hash, and it does not matter: one more
    // locator on either file must be noticed.
    grown.begin()->locators.append(locator("ext4.docid.v1", "d", S::weak));
    EXPECT_FALSE(evidence.isStable(move.snapshot, grown, finalRoot));

    IdentityPrecommitEvidence pending = evidence;
    pending.refreshPendingAtStart = true;
    EXPECT_FALSE(pending.isStable(move.snapshot, move.locators, finalRoot));
    // An empty folder seen twice is stable; having no files is not in itself a sign of change.
    const IdentityPrecommitEvidence empty{{}, {}, finalRoot, finalRoot, true, false};
    EXPECT_TRUE(empty.isStable({}, {}, finalRoot));
}

TEST(IdentityMountedRoot, DeactivationOnlyOnATrustedUniqueLocalVolume)
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).canonicalPath();
    struct Case {
        const char* name;
        const char* fs;
        std::optional<QString> uuid;
        bool twin; // another mount of another disk reports the same UUID
        bool allowed;
    };
    // The network row has a UUID and the type nfs4, for which the tier alone can be
    // strongCandidate, so its refusal comes from being a network volume. The last row differs from
    // the first just by the twin mount.
    const Case cases[] = {
        {"ext4 with a UUID", "ext4", QStringLiteral("u1"), false, true},
        {"vfat card", "vfat", QStringLiteral("1234-ABCD"), false, false},
        {"exfat card", "exfat", QStringLiteral("1234-ABCD"), false, false},
        {"no UUID", "ext4", std::nullopt, false, false},
        {"network", "nfs4", QStringLiteral("u1"), false, false},
        {"two disks with one UUID", "ext4", QStringLiteral("u1"), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto layer =
            test::fakeLayerWith({path, QString::fromUtf8(c.fs), QStringLiteral("/dev/sdb1"), c.uuid});
        // A bind mount of the same disk elsewhere counts as the same volume.
        layer->add(
            {QStringLiteral("/srv/bind"), QString::fromUtf8(c.fs), QStringLiteral("/dev/sdb1"), c.uuid});
        if (c.twin)
            layer->add({QStringLiteral("/media/twin"), QString::fromUtf8(c.fs), QStringLiteral("/dev/sdc1"),
                        c.uuid});
        IdentityLocatorProvider provider({layer});
        const auto observation = IdentityMountedRoot::capture(path, provider);
        ASSERT_TRUE(observation) << qPrintable(observation.error().what());
        EXPECT_EQ(observation->allowsMissingDeactivation, c.allowed);
        // Capturing does not grant silent relinking in any of these cases, not even on the ext4
        // volume that allows deactivation. The relink tests above therefore build such a root by
        // hand.
        EXPECT_FALSE(observation->allowsAutomaticRelink);
        EXPECT_EQ(observation->rootPath, path);
        EXPECT_EQ(observation->volumeKey, c.uuid);
        EXPECT_EQ(observation->filesystem, QString::fromUtf8(c.fs));
    }
    IdentityLocatorProvider provider({std::make_shared<test::FakeMountLayer>()});
    // The provider's stat error comes through the capture with its kind intact, so a caller can
    // tell a missing folder from an unreadable mount table.
    EXPECT_EQ(IdentityMountedRoot::capture(path + QStringLiteral("/missing"), provider).error().kind,
              IdentityCaptureError::Kind::statFailed);
}
