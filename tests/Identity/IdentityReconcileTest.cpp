// The reconciler on synthetic evidence: the decision tables for a file at a catalogued path and for
// a file with one strong candidate, the scan-wide conflicts, and consolidation (swaps, blocked
// chains, incomplete scans, the absence scope).
#include "Identity/IdentityContentWindow.h"
#include "Identity/IdentityReconciler.h"

#include <gtest/gtest.h>

using namespace tarvo;

namespace {

using S = IdentityLocatorStrength;
using K = IdentityReconcileClassification::Kind;
using Reason = IdentityReconcileConflictReason;
using Classification = IdentityReconcileClassification;

// The defaults make two calls with the same payload the same strong key, which is how a test ties
// a file to a photo. A different payload means no shared key, and another volume string puts the
// same payload on another volume.
IdentityLocatorRecord strong(const char* payload, const char* volume = "vol")
{
    return {QStringLiteral("x"),
            QStringLiteral("apfs.fileid.v1"),
            QString::fromUtf8(volume),
            payload,
            S::strong,
            std::nullopt,
            1.0};
}

// The content char fills the 32-byte digest field of an otherwise fixed window, so revision('a')
// and revision('b') differ in nothing but content. The fs argument becomes the prefix of the
// locator kind, so "vfat" gives vfat.generation.v1, which the untrusted-volume cases rely on.
IdentityLocatorRecord revision(char content, const char* fs = "ext4", const char* volume = "vol")
{
    return {QStringLiteral("x"),
            QString::fromUtf8(fs) + QStringLiteral(".generation.v1"),
            QString::fromUtf8(volume),
            IdentityContentWindow::encode({10, 1, 0, QByteArray(32, content)}),
            S::revision,
            QStringLiteral("linux.content-window.v1"),
            1.0};
}

// Builds session evidence with the device in byte 0 and the inode in byte 8 of a zeroed 32-byte
// payload. statTarget(1, 1) and statTarget(1, 9) are thus two inodes on one device, while
// statTarget(2, 9) sits on another device, and the path table treats those two differences
// differently.
IdentityLocatorRecord statTarget(char device, char inode, const char* volume = "vol")
{
    QByteArray payload(32, 0);
    payload[0] = device;
    payload[8] = inode;
    return {QStringLiteral("x"),
            QStringLiteral("stat.target.v1"),
            QString::fromUtf8(volume),
            payload,
            S::session,
            std::nullopt,
            1.0};
}

// Weak evidence: eight equal bytes on the default volume. Even when file and photo agree on it, a
// catalogued path stays unproven without a revision, as the "supporting only, agreeing" case
// expects.
IdentityLocatorRecord docid(char value)
{
    return {QStringLiteral("x"),
            QStringLiteral("ext4.docid.v1"),
            QStringLiteral("vol"),
            QByteArray(8, value),
            S::weak,
            std::nullopt,
            1.0};
}

// Size is fixed at 10, so of the file's size and time stamps just the modification time can differ
// between a scanned file and a catalogued photo. Both sides default to 1000.0, and a case makes a
// file newer by passing 1001.0.
Asset asset(const QString& id, const QString& path, double mtimeMs = 1000.0)
{
    Asset a;
    a.id = id;
    a.url = path;
    a.size = 10;
    a.mtimeMs = mtimeMs;
    return a;
}

// An active photo has its path both as the current and as the last known location. An inactive one
// has no current path and carries an inactive-since value, yet keeps the last known path and the
// same path in its asset, so tests can check that such a leftover path does not count as occupied.
IdentityCatalogEntry photo(const char* id, const char* path, QList<IdentityLocatorRecord> locators = {},
                           bool active = true)
{
    const QString p = QString::fromUtf8(path);
    IdentityAssetLocation location{QString::fromUtf8(id), active ? std::optional(p) : std::nullopt, p,
                                   active ? IdentityLocationState::active : IdentityLocationState::inactive,
                                   active ? std::nullopt : std::optional(5.0)};
    return {asset(QString::fromUtf8(id), p), location, std::move(locators)};
}

// One scanned file. The session defaults to 1, so files share a volume session unless a case says
// otherwise; nullopt stands for a file whose volume session is unknown, which a strong key must
// not be matched without.
struct File {
    QString path;
    QList<IdentityLocatorRecord> locators;
    double mtimeMs = 1000.0;
    std::optional<std::uint64_t> session = 1;
};

// The inputs of one reconcile as an aggregate. Each field has a default, so a test gives the
// leading ones in order and stops at the last that matters; inserting or reordering fields would
// change what those brace lists mean.
struct Reconcile {
    QList<File> files{};
    QList<IdentityCatalogEntry> catalog{};
    IdentityMode mode = IdentityMode::automatic;
    bool breakerOpen = false;
    std::optional<QString> root = std::nullopt;
    bool complete = true;
    QStringList statFailures = {};

    // Turns the lists into a snapshot plus a table of evidence by path, then runs the reconciler.
    // If the reconcile fails, the expectation records it and an empty plan comes back, so the
    // caller's comparison of outcomes fails as well.
    IdentityReconcilePlan plan() const
    {
        Scanner::Snapshot snapshot;
        snapshot.complete = complete;
        QHash<QString, IdentityScanEntry> locators;
        for (const File& f : files) {
            // The same asset goes into the snapshot and into its evidence entry, because evidence
            // taken for a file with other stamps is refused as incoherentScanEvidence. The id is
            // prefixed with "scan:" to keep it apart from catalogue ids.
            const Asset a = asset(QStringLiteral("scan:") + f.path, f.path, f.mtimeMs);
            snapshot.assets.append(a);
            // Inserting by path keeps one entry per path, so two files at the same path leave two
            // assets in the snapshot that share the evidence of the later one.
            locators.insert(f.path, {a, f.locators, f.session});
        }
        for (const QString& path : statFailures)
            snapshot.statFailures.append({path, Scanner::StatError{13}});
        auto result = IdentityReconciler::reconcile(snapshot, locators, catalog, mode, breakerOpen, root);
        EXPECT_TRUE(result);
        return result ? *result : IdentityReconcilePlan{};
    }
};

// Renders a classification as short text that the tables can hold as a literal, for example
// "relocated(a,/s/a,/s/b)". A conflict shows its reason but not the photos or paths involved, so
// tests that care about those look at plan.conflicts instead.
QString describe(const Classification& c)
{
    switch (c.kind) {
    case K::stable:
        return QStringLiteral("stable(") + c.assetID + u')';
    case K::revised:
        return QStringLiteral("revised(") + c.assetID + u')';
    case K::relocated:
        return QStringLiteral("relocated(") + c.assetID + u',' + c.fromPath + u',' + c.toPath + u')';
    case K::conflict:
        return QStringLiteral("conflict(") + rawValue(c.reason) + u')';
    case K::newFile:
        return QStringLiteral("new");
    }
    // A kind the switch does not name comes out as an empty string, which matches none of the
    // expected texts.
    return {};
}

// Keeps the order of the plan's entries. The tests expect this to be the order of the scanned
// files and not path order: the swap lists /s/b before /s/a and expects its outcomes that way
// round.
QStringList outcomes(const IdentityReconcilePlan& plan)
{
    QStringList out;
    for (const auto& entry : plan.entries)
        out.append(describe(entry.classification));
    return out;
}

} // namespace

// Each case puts one file and one active photo at the same path and varies the evidence on either
// side. Without a shared strong key, changed content at the path counts as a replacement, not as
// an edit of the photo.
TEST(IdentityReconcile, AFileAtACataloguedPath)
{
    struct Case {
        const char* name;
        QList<IdentityLocatorRecord> file;
        QList<IdentityLocatorRecord> catalogued;
        // Written as describe() prints it; the loop also reads from its prefix whether the breaker
        // has to open.
        const char* expected;
        IdentityMode mode = IdentityMode::automatic;
        double mtimeMs = 1000.0;
    };
    // The mode matters for a photo without locators. In shadow mode a file with just a stat target
    // falls back to the stamps: 1000.0 against 1000.0 is stable, 1001.0 is revised. In automatic
    // mode the same one-sided evidence is a replacementAtPath conflict. A strong key facing such a
    // photo conflicts even in shadow mode.
    const Case cases[] = {
        {"shadow, photo never captured", {statTarget(1, 1)}, {}, "stable(a)", IdentityMode::shadow},
        {"shadow, photo never captured, 1 ms later",
         {statTarget(1, 1)},
         {},
         "revised(a)",
         IdentityMode::shadow,
         1001.0},
        {"strong keys, none shared", {strong("1")}, {strong("2")}, "conflict(replacementAtPath)"},
        {"strong key on one side",
         {strong("1"), revision('a')},
         {revision('a'), statTarget(1, 1)},
         "conflict(revisionUnproven)"},
        {"strong key, photo without locators",
         {strong("1")},
         {},
         "conflict(revisionUnproven)",
         IdentityMode::shadow},
        {"supporting on one side only", {statTarget(1, 1)}, {}, "conflict(replacementAtPath)"},
        {"supporting evidence contradicts",
         {statTarget(1, 1), revision('a')},
         {statTarget(1, 2), revision('a')},
         "conflict(replacementAtPath)"},
        {"revision unchanged",
         {statTarget(1, 1), revision('a')},
         {statTarget(1, 1), revision('a')},
         "stable(a)"},
        {"revision changed",
         {statTarget(1, 1), revision('b')},
         {statTarget(1, 1), revision('a')},
         "conflict(replacementAtPath)"},
        {"revision only in the file", {revision('a')}, {}, "conflict(revisionUnproven)"},
        {"supporting only, agreeing",
         {statTarget(1, 1), docid(3)},
         {statTarget(1, 1), docid(3)},
         "conflict(revisionUnproven)"},
        {"no evidence at all", {}, {}, "stable(a)"},
        {"no evidence, 1 ms later", {}, {}, "revised(a)", IdentityMode::automatic, 1001.0},
        // A card plugged in again: another device number, new inode numbers on FAT. The stat target says
        // nothing about replacement there; the content window decides.
        {"remounted: other device",
         {statTarget(2, 9), revision('a')},
         {statTarget(1, 1), revision('a')},
         "stable(a)"},
        {"untrusted volume, same device",
         {statTarget(1, 9), revision('a', "vfat")},
         {statTarget(1, 1), revision('a', "vfat")},
         "stable(a)"},
        {"untrusted volume, content changed",
         {statTarget(1, 9), revision('b', "vfat")},
         {statTarget(1, 1), revision('a', "vfat")},
         "conflict(replacementAtPath)"},
        {"trusted volume, same device, other inode",
         {statTarget(1, 9), revision('a')},
         {statTarget(1, 1), revision('a')},
         "conflict(replacementAtPath)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Just the file takes the case's time; the photo stays at 1000.0, so a case time of 1001.0
        // is what makes it look edited.
        const Reconcile run{{{QStringLiteral("/s/a.nef"), c.file, c.mtimeMs}},
                            {photo("a", "/s/a.nef", c.catalogued)},
                            c.mode};
        const auto plan = run.plan();
        EXPECT_EQ(outcomes(plan), QStringList{QString::fromUtf8(c.expected)});
        // The breaker has to open for a conflict and stay shut otherwise, in shadow mode too, so
        // it is derived from the expected text instead of being a column that could disagree with
        // it.
        const bool conflict = QByteArray(c.expected).startsWith("conflict");
        EXPECT_EQ(plan.opensCircuitBreaker, conflict);
        // A stable or revised file has to be tied to the photo already there, so that it is not
        // taken in as a new one.
        if (!conflict) {
            EXPECT_EQ(plan.entries[0].catalog->id, QStringLiteral("a"));
        }
        EXPECT_TRUE(plan.missingAssetIDs.isEmpty()); // the photo is referenced by path, whatever the outcome
    }
}

// File and photo share the strong key "k", and the photo's recorded content is 'a'. The key proves
// it is the same file, so changed content at the same path is a revision here, where the table
// above calls it a replacement. During a move, changed content is still refused.
TEST(IdentityReconcile, AFileWithOneStrongCandidate)
{
    struct Case {
        const char* name;
        bool atItsPath;
        char content;
        // When false the file carries no revision at all, and the content column is not used.
        bool withRevision;
        bool active;
        const char* expected;
    };
    const Case cases[] = {
        {"same path, unchanged", true, 'a', true, true, "stable(c)"},
        {"same path, changed", true, 'b', true, true, "revised(c)"},
        {"same path, unproven", true, 'a', false, true, "conflict(revisionUnproven)"},
        {"moved, unchanged", false, 'a', true, true, "relocated(c,/old/c.nef,/s/c.nef)"},
        {"moved, changed", false, 'b', true, true, "conflict(revisionChangedDuringRelocation)"},
        {"moved, unproven", false, 'a', false, true, "conflict(revisionUnproven)"},
        {"inactive photo", false, 'a', true, false, "conflict(inactiveLocatorMatch)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<IdentityLocatorRecord> file{strong("k")};
        if (c.withRevision)
            file.append(revision(c.content));
        // The photo keeps its key and revision in each case; just its path and whether it is
        // active change. An inactive photo is found through its key but must not be brought back
        // by the match.
        const Reconcile run{
            {{QStringLiteral("/s/c.nef"), file}},
            {photo("c", c.atItsPath ? "/s/c.nef" : "/old/c.nef", {strong("k"), revision('a')}, c.active)}};
        const auto plan = run.plan();
        EXPECT_EQ(outcomes(plan), QStringList{QString::fromUtf8(c.expected)});
        // Holds for the conflicts as well: a photo whose match was refused must not be reported as
        // missing, protected or not.
        EXPECT_TRUE(plan.missingAssetIDs.isEmpty());
        EXPECT_TRUE(plan.protectedMissingAssetIDs.isEmpty());
    }
}

// A strong key may decide alone, so anything that makes it point to more than one photo, or to
// none for certain, has to stop the scan's moves. Each case records exactly one conflict, even
// where a second file is classified as new.
TEST(IdentityReconcile, StrongEvidenceThatIsAmbiguousRefuses)
{
    struct Case {
        const char* name;
        Reconcile run;
        QStringList expected;
        QList<Reason> recorded;
    };
    // In "one key bound, one unbound" the second key matches no photo, and that alone makes the
    // evidence disagree. A volume key of three spaces counts as blank. In "one volume, two
    // sessions" both files name "vol" with sessions 1 and 2; the conflict falls on the file with
    // the strong key, while the one with just a stat target stays new.
    const Case cases[] = {
        {"two keys, two photos",
         {{{QStringLiteral("/s/a"),
            {strong("1"),
             {QStringLiteral("x"), QStringLiteral("other.v1"), QStringLiteral("vol"), "2", S::strong,
              std::nullopt, 1}}}},
          {photo("p", "/o/p", {strong("1")}),
           photo("q", "/o/q",
                 {{QStringLiteral("x"), QStringLiteral("other.v1"), QStringLiteral("vol"), "2", S::strong,
                   std::nullopt, 1}})}},
         {QStringLiteral("conflict(disagreeingStrongEvidence)")},
         {Reason::disagreeingStrongEvidence}},
        {"one key bound, one unbound",
         {{{QStringLiteral("/s/a"),
            {strong("1"),
             {QStringLiteral("x"), QStringLiteral("other.v1"), QStringLiteral("vol"), "2", S::strong,
              std::nullopt, 1}}}},
          {photo("p", "/o/p", {strong("1")})}},
         {QStringLiteral("conflict(disagreeingStrongEvidence)")},
         {Reason::disagreeingStrongEvidence}},
        {"no target volume session",
         {{{QStringLiteral("/s/a"), {strong("1")}, 1000.0, std::nullopt}},
          {photo("p", "/s/a", {strong("1")})}},
         {QStringLiteral("conflict(missingTargetVolumeSession)")},
         {Reason::missingTargetVolumeSession}},
        {"blank volume key",
         {{{QStringLiteral("/s/a"), {strong("1", "   ")}}}, {}},
         {QStringLiteral("conflict(unboundStrongLocator)")},
         {Reason::unboundStrongLocator}},
        {"one key, two photos",
         {{{QStringLiteral("/s/a"), {strong("1")}}},
          {photo("p", "/o/p", {strong("1")}), photo("q", "/o/q", {strong("1")})}},
         {QStringLiteral("conflict(duplicateStrongLocator)")},
         {Reason::duplicateStrongLocator}},
        {"one volume, two sessions",
         {{{QStringLiteral("/s/a"), {strong("1")}, 1000.0, 1},
           {QStringLiteral("/s/b"), {statTarget(1, 1)}, 1000.0, 2}},
          {}},
         {QStringLiteral("conflict(duplicateVolumeIdentity)"), QStringLiteral("new")},
         {Reason::duplicateVolumeIdentity}},
        {"two volume keys for one file",
         {{{QStringLiteral("/s/a"), {statTarget(1, 1, "v1"), revision('a', "ext4", "v2")}}}, {}},
         {QStringLiteral("conflict(incoherentScanEvidence)")},
         {Reason::incoherentScanEvidence}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plan = c.run.plan();
        EXPECT_EQ(outcomes(plan), c.expected);
        QList<Reason> recorded;
        for (const auto& conflict : plan.conflicts)
            recorded.append(conflict.reason);
        EXPECT_EQ(recorded, c.recorded);
        EXPECT_TRUE(plan.opensCircuitBreaker);
        // The mode is automatic and the breaker was closed at the start, so it is the conflict
        // that keeps the relocations from being applied.
        EXPECT_FALSE(plan.appliesRelocations);
    }
}

// A path that occurs twice leaves no single file or photo to pair, and neither side may win by
// coming first.
TEST(IdentityReconcile, DuplicatePathsOnEitherSide)
{
    // Two files at /s/a give two records in a fixed order: the doubled scan path, naming it once,
    // then the photo claimed by both, naming the path once per file. The entries show the second
    // reason.
    const Reconcile scans{{{QStringLiteral("/s/a"), {}}, {QStringLiteral("/s/a"), {}}}, {photo("p", "/s/a")}};
    const auto plan = scans.plan();
    ASSERT_EQ(plan.conflicts.size(), 2);
    EXPECT_EQ(plan.conflicts[0],
              IdentityReconcileConflict(Reason::duplicateScanPath, {QStringLiteral("/s/a")}, {}));
    EXPECT_EQ(plan.conflicts[1], IdentityReconcileConflict(Reason::multipleScansForCatalogAsset,
                                                           {QStringLiteral("/s/a"), QStringLiteral("/s/a")},
                                                           {QStringLiteral("p")}));
    EXPECT_EQ(outcomes(plan), (QStringList{QStringLiteral("conflict(multipleScansForCatalogAsset)"),
                                           QStringLiteral("conflict(multipleScansForCatalogAsset)")}));

    // Photos q and p are both active at /s/a, while r is inactive and just remembers the path. The
    // record therefore names p and q, in id order although q is listed first, and leaves r out.
    const Reconcile catalogue{{{QStringLiteral("/s/a"), {}}},
                              {photo("q", "/s/a"), photo("p", "/s/a"), photo("r", "/s/a", {}, false)}};
    const auto doubled = catalogue.plan();
    ASSERT_EQ(doubled.conflicts.size(), 1);
    EXPECT_EQ(doubled.conflicts[0].catalogAssetIDs, (QStringList{QStringLiteral("p"), QStringLiteral("q")}));
    EXPECT_EQ(outcomes(doubled), QStringList{QStringLiteral("conflict(duplicateCatalogPath)")});
}

// Whether a destination is free depends on the other moves in the same scan: a photo that itself
// moves away frees its path, and one whose move is refused holds on to it.
TEST(IdentityReconcile, MovesBetweenOccupiedPaths)
{
    // Content is 'a' on both sides, so each key match is a proven move and nothing but the
    // occupied paths can cause a conflict.
    const auto moving = [](const char* key, const char* path) {
        return File{QString::fromUtf8(path), {strong(key), revision('a')}};
    };
    const auto at = [](const char* id, const char* key, const char* path) {
        return photo(id, path, {strong(key), revision('a')});
    };
    // a and b trade places: both stay relocated, no conflict, and the plan may apply.
    const Reconcile swap{{moving("A", "/s/b"), moving("B", "/s/a")},
                         {at("a", "A", "/s/a"), at("b", "B", "/s/b")}};
    const auto swapped = swap.plan();
    EXPECT_EQ(outcomes(swapped), (QStringList{QStringLiteral("relocated(a,/s/a,/s/b)"),
                                              QStringLiteral("relocated(b,/s/b,/s/a)")}));
    EXPECT_TRUE(swapped.conflicts.isEmpty());
    EXPECT_TRUE(swapped.appliesRelocations);
    // Two files have to give two assets, so the swap neither loses a photo nor adds one.
    EXPECT_EQ(swapped.materializedAssets([] { return QString(); }).size(), 2);

    // a moves onto b's path, b onto c's, and c keeps its row there: b is blocked with a record, a after
    // it without one.
    const Reconcile chain{{moving("A", "/s/b"), moving("B", "/s/c")},
                          {at("a", "A", "/s/a"), at("b", "B", "/s/b"), at("c", "C", "/s/c")}};
    const auto blocked = chain.plan();
    EXPECT_EQ(outcomes(blocked), (QStringList{QStringLiteral("conflict(occupiedDestination)"),
                                              QStringLiteral("conflict(occupiedDestination)")}));
    // The single record names the cause: b wants /s/c, which c holds. Once b has to stay at /s/b,
    // a's move onto that path fails too, which shows in its outcome but adds no second record.
    ASSERT_EQ(blocked.conflicts.size(), 1);
    EXPECT_EQ(blocked.conflicts[0],
              IdentityReconcileConflict(Reason::occupiedDestination, {QStringLiteral("/s/c")},
                                        {QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_FALSE(blocked.appliesRelocations);
    EXPECT_TRUE(blocked.missingAssetIDs.isEmpty()); // withdrawn matches still reference their photos
}

// Absence can be concluded just from a scan that saw everything. Photos that were not seen go to
// the missing list when the scan vouches for their absence, and to the protected list when it does
// not.
TEST(IdentityReconcile, AnUntrustworthyScanMovesNothingAndProtectsTheUnseen)
{
    const File moved{QStringLiteral("/card/DCIM/new.nef"), {strong("A"), revision('a')}};
    // Photo a is matched by the moved file and so is not absent. "sibling" lies in /card/DCIM2,
    // which shares the text /card/DCIM but is outside the scanned root, and "inactive" has no
    // current path to be missing from. Neither may appear in any list, which leaves "gone" and
    // "failed".
    const QList<IdentityCatalogEntry> catalog{
        photo("a", "/card/DCIM/old.nef", {strong("A"), revision('a')}), photo("gone", "/card/DCIM/gone.nef"),
        photo("failed", "/card/DCIM/failed.nef"), photo("sibling", "/card/DCIM2/x.nef"),
        photo("inactive", "/card/DCIM/i.nef", {}, false)};
    struct Case {
        const char* name;
        bool complete;
        QStringList failures;
        QStringList missing, protectedMissing;
    };
    // The lists are expected in id order, "failed" before "gone", although the catalogue has them
    // the other way round. A scan cut short protects both photos. One failed examination protects
    // just the photo at that path, and "gone" still counts as missing.
    const Case cases[] = {
        {"complete", true, {}, {QStringLiteral("failed"), QStringLiteral("gone")}, {}},
        {"cut short", false, {}, {}, {QStringLiteral("failed"), QStringLiteral("gone")}},
        {"one failed examination",
         true,
         {QStringLiteral("/card/DCIM/failed.nef")},
         {QStringLiteral("gone")},
         {QStringLiteral("failed")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The root is passed with a trailing slash, and photos directly below it still have to be
        // in scope.
        const Reconcile run{
            {moved},    catalog,   IdentityMode::automatic, false, QStringLiteral("/card/DCIM/"),
            c.complete, c.failures};
        const auto plan = run.plan();
        EXPECT_EQ(plan.missingAssetIDs, c.missing);
        EXPECT_EQ(plan.protectedMissingAssetIDs, c.protectedMissing);
        // Moves need more than absences do: a single failed file elsewhere in the folder is enough
        // to refuse the relocation, though its own key and content match.
        const bool trusted = c.complete && c.failures.isEmpty();
        EXPECT_EQ(outcomes(plan),
                  QStringList{trusted ? QStringLiteral("relocated(a,/card/DCIM/old.nef,/card/DCIM/new.nef)")
                                      : QStringLiteral("conflict(incompleteScan)")});
        EXPECT_EQ(plan.appliesRelocations, trusted);
        if (!trusted) {
            ASSERT_EQ(plan.conflicts.size(), 1);
            EXPECT_EQ(plan.conflicts[0], IdentityReconcileConflict(Reason::incompleteScan,
                                                                   {QStringLiteral("/card/DCIM/new.nef")},
                                                                   {QStringLiteral("a")}));
        }
    }
}

// The same proven move is planned each time; mode and breaker decide just whether it may be
// applied.
TEST(IdentityReconcile, FlagsFollowModeAndBreaker)
{
    const File moved{QStringLiteral("/s/new"), {strong("A"), revision('a')}};
    const QList<IdentityCatalogEntry> catalog{photo("a", "/s/old", {strong("A"), revision('a')})};
    // The columns are the mode, whether the breaker is already open, and whether relocations
    // apply. Automatic mode with a closed breaker is the one combination that applies them.
    const std::tuple<IdentityMode, bool, bool> cases[] = {{IdentityMode::automatic, false, true},
                                                          {IdentityMode::automatic, true, false},
                                                          {IdentityMode::shadow, false, false}};
    for (const auto& [mode, breaker, applies] : cases) {
        const auto plan = Reconcile{{moved}, catalog, mode, breaker}.plan();
        EXPECT_EQ(plan.appliesRelocations, applies);
        // False even for the run that starts with an open breaker: the flag says whether this
        // plan's own conflicts open it, not what state it is in.
        EXPECT_FALSE(plan.opensCircuitBreaker);
        EXPECT_EQ(plan.mode, mode);
    }
    // With no files and no photos the plan is empty and applies nothing, although the mode is
    // automatic and the breaker closed.
    const auto empty = Reconcile{}.plan();
    EXPECT_TRUE(empty.entries.isEmpty());
    EXPECT_FALSE(empty.opensCircuitBreaker);
    EXPECT_FALSE(empty.appliesRelocations);
    EXPECT_EQ(outcomes(Reconcile{{{QStringLiteral("/s/x"), {}}}}.plan()), QStringList{QStringLiteral("new")});
}

// Calls the reconciler directly because Reconcile::plan() gives snapshot and evidence the same
// asset and so cannot produce a mismatch between them.
TEST(IdentityReconcile, EvidenceThatIsNotTheScannedFilesIsDropped)
{
    Scanner::Snapshot snapshot;
    snapshot.assets = {asset(QStringLiteral("s"), QStringLiteral("/s/a"))};
    Asset other = snapshot.assets[0];
    // The next double above 1000.0, a difference of about 1e-13 ms. It shows that the stamps are
    // compared exactly, without a tolerance: the smallest step already separates the evidence from
    // the file.
    other.mtimeMs = std::nextafter(other.mtimeMs, 2000.0);
    const QHash<QString, IdentityScanEntry> locators{
        {QStringLiteral("/s/a"), {other, {statTarget(1, 1)}, 1}}};
    const auto plan = IdentityReconciler::reconcile(snapshot, locators, {photo("a", "/s/a")},
                                                    IdentityMode::automatic, false, std::nullopt);
    ASSERT_TRUE(plan);
    // Without the mismatch, a stat target facing a photo without locators would give
    // replacementAtPath in automatic mode, so this reason shows that the mismatch was what
    // decided.
    EXPECT_EQ(outcomes(*plan), QStringList{QStringLiteral("conflict(incoherentScanEvidence)")});

    // An undecodable generation payload ends the reconcile.
    auto broken = revision('a');
    // Just the photo's stored payload is damaged; the file's own revision is valid. The error
    // therefore comes from the catalogue side, and the whole reconcile returns it instead of a
    // plan with a conflict for this one file.
    broken.payload = "xx";
    const QHash<QString, IdentityScanEntry> bad{
        {QStringLiteral("/s/a"), {snapshot.assets[0], {revision('a')}, 1}}};
    const auto failed = IdentityReconciler::reconcile(snapshot, bad, {photo("a", "/s/a", {broken})},
                                                      IdentityMode::automatic, false, std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, IdentityCaptureError::Kind::generationSecureDecode);
}
