// The identity value types: the mode rule, the error descriptions (byte for byte), the reconcile
// plan's sorting and the assets a plan stands for.
#include "Identity/IdentityCaptureError.h"
#include "Store/IdentityReconcilePlan.h"
#include "Store/IdentityTypes.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace tarvo;

namespace {

// Starts from an empty environment instead of the process's own, so the shell that starts the
// tests has no influence. Without a value the variable is left unset, which is not the same as set
// to something unknown.
QProcessEnvironment environment(std::optional<QString> value, bool otherVariable = false)
{
    QProcessEnvironment env;
    if (otherVariable)
        env.insert(QStringLiteral("HOME"), QStringLiteral("/home/ana"));
    if (value)
        env.insert(QStringLiteral("TARVO_IDENTITY_MODE"), *value);
    return env;
}

} // namespace

TEST(IdentityMode, EnvironmentWinsOnlyWithAnExactRawValue)
{
    using M = IdentityMode;
    // One row gives the stored mode, the variable's value and the mode that must result. Either of
    // the first two may be missing.
    struct Case {
        std::optional<M> persisted;
        std::optional<QString> value;
        M expected;
    };
    // An exact name wins in both directions: "off" overrides a stored automatic, and "auto" works
    // with nothing stored. "Auto" and " auto" are neither lowercased nor trimmed, so the stored
    // shadow stays. An unknown value with nothing stored ends at off.
    const Case cases[] = {
        {std::nullopt, std::nullopt, M::off},
        {M::shadow, std::nullopt, M::shadow},
        {std::nullopt, QStringLiteral("auto"), M::automatic},
        {M::automatic, QStringLiteral("off"), M::off},
        {M::shadow, QStringLiteral("Auto"), M::shadow},
        {M::shadow, QStringLiteral(" auto"), M::shadow},
        {M::automatic, QStringLiteral(""), M::automatic},
        {std::nullopt, QStringLiteral("sometimes"), M::off},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, since all rows share one check.
        SCOPED_TRACE(qPrintable(c.value.value_or(QStringLiteral("<unset>"))));
        EXPECT_EQ(IdentityModes::resolve(c.persisted, environment(c.value, true)), c.expected);
    }
    // The rows above all carry another variable as well; here the environment holds nothing at
    // all.
    EXPECT_EQ(IdentityModes::resolve(M::shadow, QProcessEnvironment()), M::shadow);
    EXPECT_EQ(IdentityModes::shippingDefault, M::off);
    EXPECT_FALSE(capturesLocators(M::off));
    EXPECT_TRUE(capturesLocators(M::shadow));
    EXPECT_TRUE(capturesLocators(M::automatic));
    // The raw name is "auto" although the enumerator is called automatic, and the enumerator's own
    // name is refused. Stored and typed values have to use the short form.
    EXPECT_EQ(identityModeFromRaw(QStringLiteral("auto")), M::automatic);
    EXPECT_EQ(identityModeFromRaw(QStringLiteral("automatic")), std::nullopt);
}

// These texts are more than messages: the back-fill writes the text of a capture failure into its
// journal row. A changed word therefore also changes what is stored.
TEST(IdentityErrors, DescriptionsAreExact)
{
    using D = IdentityDatabaseError;
    using R = IdentityReconcileDatabaseError;
    using C = IdentityCaptureError;
    using Reason = IdentityReconcileConflictReason;
    IdentityRelinkOffer offer{
        QStringLiteral("/a"), QStringLiteral("/b"), {}, IdentityRelinkOfferReason::weakEvidence};
    // The moves are filled in after the offer is built. The text shows only their number, 3
    // file(s), and the reason, not the paths.
    offer.moves = {{QStringLiteral("1"), QStringLiteral("/a/x"), QStringLiteral("/b/x")},
                   {QStringLiteral("2"), QStringLiteral("/a/y"), QStringLiteral("/b/y")},
                   {QStringLiteral("3"), QStringLiteral("/a/z"), QStringLiteral("/b/z")}};
    // Seven failures are more than the text lists. It gives the full count of 7 but spells out
    // only the first five, /p0 to /p4.
    QList<IdentityCaptureFailure> seven;
    for (int i = 0; i < 7; ++i)
        seven.append(
            {i, QStringLiteral("/p%1").arg(i), QStringLiteral("lstat failed (errno 2): /p%1").arg(i)});
    // Modes appear by their raw names, so automatic reads "auto". Conflict reasons are joined with
    // a comma and a space, and an empty list leaves the text ending after the colon and space.
    // File modes are printed in octal without a leading zero: 0010000 becomes 10000.
    const std::pair<QString, const char*> cases[] = {
        {D::unsupportedSchema(7, 6).what(), "catalog schema v7 is newer than this build (supports v6)"},
        {D::checkpointFailed(QStringLiteral("disk full")).what(),
         "pre-v6 catalog checkpoint failed: disk full"},
        {D::invalidIdentityMode(QStringLiteral("Auto")).what(), "invalid identity mode: Auto"},
        {D::staleBackfillCandidate(QStringLiteral("a1")).what(),
         "identity backfill candidate changed before persistence: a1"},
        {D::capturedRevisionMismatch(QStringLiteral("a1")).what(),
         "captured filesystem revision does not match the backfill candidate: a1"},
        {D::locatorAssetMismatch(QStringLiteral("a1"), QStringLiteral("b2")).what(),
         "identity locator belongs to b2, expected a1"},
        {D::duplicateLocatorKind(QStringLiteral("stat.target.v1")).what(),
         "duplicate identity locator kind in one capture: stat.target.v1"},
        {D::unapprovedStrongLocator(QStringLiteral("x.v1")).what(),
         "no Bead-1 volume class is approved Strong; refused locator x.v1"},
        {D::identityModeChanged(IdentityMode::shadow, IdentityMode::off).what(),
         "identity mode changed during backfill (expected shadow, current off)"},
        {R::conflicts({Reason::incompleteScan, Reason::occupiedDestination}).what(),
         "identity reconcile conflict: incompleteScan, occupiedDestination"},
        {R::conflicts({}).what(), "identity reconcile conflict: "},
        {R::relocationSuppressed(IdentityMode::shadow, false).what(),
         "identity relocation suppressed (mode=shadow, breaker=false)"},
        {R::relocationSuppressed(IdentityMode::automatic, true).what(),
         "identity relocation suppressed (mode=auto, breaker=true)"},
        {R::relinkRequiresConfirmation(offer).what(),
         "identity relocation requires confirmation (weakEvidence, 3 file(s))"},
        {R::precommitVeto(WholeFolderRelinkVeto::sourceAvailabilityChanged).what(),
         "identity relocation precommit veto: sourceAvailabilityChanged"},
        {R::modeChanged(IdentityMode::automatic, IdentityMode::off).what(),
         "identity mode changed during reconcile (expected auto, found off)"},
        {R::staleCatalog(QStringLiteral("a1")).what(), "identity catalog changed during reconcile: a1"},
        {R::incompleteMaterialization(1, 0).what(), "identity reconcile produced 0 rows for 1 scanned files"},
        {R::evidenceCaptureFailed(QStringLiteral("x")).what(), "identity evidence capture failed: x"},
        {R::applyFailed(QStringLiteral("x")).what(), "identity reconcile apply failed: x"},
        {C::lstatFailed(QStringLiteral("/p"), 13).what(), "lstat failed (errno 13): /p"},
        {C::danglingSymlink(QStringLiteral("/l")).what(), "dangling symlink: /l"},
        {C::statFailed(QStringLiteral("/p"), 2).what(), "stat failed (errno 2): /p"},
        {C::notAFileOrDirectory(QStringLiteral("/f"), 0010000).what(),
         "not a regular file or directory (mode 10000): /f"},
        {C::notAFileOrDirectory(QStringLiteral("/s"), 0140000).what(),
         "not a regular file or directory (mode 140000): /s"},
        {C::statfsFailed(QStringLiteral("/p"), 5).what(), "statfs failed (errno 5): /p"},
        {C::resourceValues(QStringLiteral("/m"), QStringLiteral("no")).what(),
         "resourceValues failed: /m: no"},
        {C::generationArchive(QStringLiteral("/p"), QStringLiteral("Input/output error")).what(),
         "generation archive failed: /p: Input/output error"},
        {C::generationClassUnavailable(QStringLiteral("X")).what(),
         "generation secure-decode class is unavailable: X"},
        {C::generationSecureDecode(QStringLiteral("X"), QStringLiteral("bad")).what(),
         "generation secure decode failed (allowlist X): bad"},
        {C::objectChanged(QStringLiteral("/p"), IdentityObjectChange::targetMtime,
                          QStringLiteral("1.000000005"), QStringLiteral("2.000000000"))
             .what(),
         "object changed during identity capture (targetMtime): /p: 1.000000005 -> 2.000000000"},
        {C::batchCaptureFailed({{1, QStringLiteral("/b"), QStringLiteral("dangling symlink: /b")}}).what(),
         "batch capture failed for 1 path(s): [1] /b: dangling symlink: /b"},
        {C::batchCaptureFailed(seven).what(), "batch capture failed for 7 path(s): [0] /p0: lstat failed "
                                              "(errno 2): /p0; [1] /p1: lstat failed (errno 2): "
                                              "/p1; [2] /p2: lstat failed (errno 2): /p2; [3] /p3: lstat "
                                              "failed (errno 2): /p3; [4] /p4: lstat failed "
                                              "(errno 2): /p4"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(text.toUtf8(), QByteArray(expected));
}

TEST(IdentityRawValues, CaseNamesAndNothingElse)
{
    // Walks the enumeration by number, so its values have to run from 0 without gaps and the count
    // has to grow with each new reason. A reason beyond the count would go untested.
    for (int i = 0; i < identityReconcileConflictReasonCount; ++i) {
        const auto reason = static_cast<IdentityReconcileConflictReason>(i);
        const QString name = rawValue(reason);
        // The name has to lead back to the same reason. The next two checks refuse the name in
        // capitals and with a space behind it, so parsing neither folds case nor trims.
        EXPECT_EQ(identityReconcileConflictReasonFromRaw(name), reason) << qPrintable(name);
        EXPECT_EQ(identityReconcileConflictReasonFromRaw(name.toUpper()), std::nullopt);
        EXPECT_EQ(identityReconcileConflictReasonFromRaw(name + u' '), std::nullopt);
    }
    // The loop would accept any set of names that differ and read back. This check fixes one real
    // spelling, which the loop cannot do.
    EXPECT_EQ(rawValue(IdentityReconcileConflictReason::ambiguousRelinkSuggestion),
              QStringLiteral("ambiguousRelinkSuggestion"));
    EXPECT_EQ(identityReconcileConflictReasonFromRaw(QString()), std::nullopt);
    EXPECT_EQ(wholeFolderRelinkVetoFromRaw(QStringLiteral("unmountedDestination")),
              WholeFolderRelinkVeto::unmountedDestination);
    // A word that names no veto gives no value instead of falling back to some default veto.
    EXPECT_EQ(wholeFolderRelinkVetoFromRaw(QStringLiteral("watcher")), std::nullopt);
    EXPECT_EQ(rawValue(IdentityRelinkOfferReason::incompletePopulation),
              QStringLiteral("incompletePopulation"));
    // The strength names start with a small letter, and the capital in "Strong" is enough to be
    // refused.
    EXPECT_EQ(identityLocatorStrengthFromRaw(QStringLiteral("revision")), IdentityLocatorStrength::revision);
    EXPECT_EQ(identityLocatorStrengthFromRaw(QStringLiteral("Strong")), std::nullopt);
}

TEST(IdentityPlan, ListsSortAsBytesAndEntriesKeepTheirOrder)
{
    // The constructor sorts both lists, so two conflicts built from the same items in different
    // order hold the same lists. It does not remove duplicates: z, y, z becomes y, z, z.
    const IdentityReconcileConflict conflict(IdentityReconcileConflictReason::duplicateScanPath,
                                             {QStringLiteral("/b"), QStringLiteral("/a")},
                                             {QStringLiteral("z"), QStringLiteral("y"), QStringLiteral("z")});
    EXPECT_EQ(conflict.scanPaths, (QStringList{QStringLiteral("/a"), QStringLiteral("/b")}));
    EXPECT_EQ(conflict.catalogAssetIDs,
              (QStringList{QStringLiteral("y"), QStringLiteral("z"), QStringLiteral("z")}));

    // U+FF21 sorts before U+1F600 in UTF-16 order but after it as UTF-8 bytes: bytes win.
    const QString fullwidth = QStringLiteral("/\uFF21"), emoji = QString::fromUtf8("/\xF0\x9F\x98\x80");
    const IdentityReconcileConflict bytes(IdentityReconcileConflictReason::duplicateScanPath,
                                          {emoji, fullwidth}, {});
    // After the slash the UTF-8 bytes are EF BC A1 and F0 9F 98 80, and EF is the smaller, so the
    // fullwidth letter comes first. Comparing UTF-16 units would set D83D against FF21 and turn
    // the order round.
    EXPECT_EQ(bytes.scanPaths, (QStringList{fullwidth, emoji}));

    // Both ID lists are given in falling order, so the checks below pass only if the plan sorts
    // each of them itself.
    const IdentityReconcilePlan plan(IdentityMode::shadow, {}, {QStringLiteral("c"), QStringLiteral("a")},
                                     {QStringLiteral("q"), QStringLiteral("p")}, {conflict, bytes}, false,
                                     false);
    EXPECT_EQ(plan.missingAssetIDs, (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
    EXPECT_EQ(plan.protectedMissingAssetIDs, (QStringList{QStringLiteral("p"), QStringLiteral("q")}));
    // Conflicts are not sorted among themselves: they stay in the order in which they were handed
    // over.
    EXPECT_EQ(plan.conflicts, (QList<IdentityReconcileConflict>{conflict, bytes}));
    // The database result sorts its relocated and revised IDs in the same way, each list on its
    // own.
    const IdentityReconcileDatabaseResult result({}, {QStringLiteral("r2"), QStringLiteral("r1")},
                                                 {QStringLiteral("v2"), QStringLiteral("v1")}, std::nullopt);
    EXPECT_EQ(result.relocatedAssetIDs, (QStringList{QStringLiteral("r1"), QStringLiteral("r2")}));
    EXPECT_EQ(result.revisedAssetIDs, (QStringList{QStringLiteral("v1"), QStringLiteral("v2")}));
}

TEST(IdentityPlan, MaterializedAssetsFollowTheClassification)
{
    using K = IdentityReconcileClassification;
    // The catalogue side carries the user's marks and an analysis value. The scanned side differs
    // in ID, path and size, so each field of a result shows which side it came from.
    Asset catalog;
    catalog.id = QStringLiteral("cat");
    catalog.url = QStringLiteral("/old/a.nef");
    catalog.rating = 4;
    catalog.label = LabelColor::red;
    catalog.pick = Pick::pick;
    catalog.phash = QStringLiteral("f00d");
    Asset scanned;
    scanned.id = QStringLiteral("path-id");
    scanned.url = QStringLiteral("/new/b.nef");
    scanned.filename = QStringLiteral("b.nef");
    scanned.ext = QStringLiteral(".nef");
    scanned.size = 9;
    scanned.mtimeMs = 5;
    // Set on the scanned side so that the stable case can show the flag is not taken over.
    scanned.isProvisional = true;
    // Every entry shares the one scanned file. Without the catalogue asset, a relocation has no
    // photo to carry over.
    const auto entry = [&](K classification, bool withCatalog = true) {
        return IdentityReconcilePlannedEntry{
            scanned, withCatalog ? std::optional(catalog) : std::nullopt, {}, classification};
    };
    // Stable and relocated name the photo they continue. A conflict and a new file name none, so a
    // caller must be ready for an empty answer.
    EXPECT_EQ(K::stable(QStringLiteral("x")).existingAssetID(), QStringLiteral("x"));
    EXPECT_EQ(K::relocated(QStringLiteral("x"), {}, {}).existingAssetID(), QStringLiteral("x"));
    EXPECT_EQ(K::conflict(IdentityReconcileConflictReason::revisionUnproven).existingAssetID(), std::nullopt);
    EXPECT_EQ(K::newFile().existingAssetID(), std::nullopt);

    // Numbers the IDs it hands out, so the test sees both how often the generator is asked and
    // which entry gets which ID.
    int calls = 0;
    const auto randomID = [&] { return QStringLiteral("r%1").arg(++calls); };
    // Of the seven entries, the stable and the revised one give one asset each, and the two new
    // files give one each. Both relocations and the conflict give none, which leaves four in plan
    // order.
    const IdentityReconcilePlan autoPlan(
        IdentityMode::automatic,
        {entry(K::stable(QStringLiteral("ignored"))), entry(K::revised({})), entry(K::relocated({}, {}, {})),
         entry(K::relocated({}, {}, {}), false),
         entry(K::conflict(IdentityReconcileConflictReason::replacementAtPath)), entry(K::newFile()),
         entry(K::newFile())},
        {}, {}, {}, false, false);
    const QList<Asset> assets = autoPlan.materializedAssets(randomID);
    ASSERT_EQ(assets.size(),
              4); // relocations not applied, conflict and the unmatched relocation yield nothing
    // The ID comes from the matched catalogue asset, not from the "ignored" inside the
    // classification.
    EXPECT_EQ(assets[0].id, QStringLiteral("cat"));
    EXPECT_EQ(assets[0].url, scanned.url);
    EXPECT_EQ(assets[0].size, 9);
    // A stable file has the same content, so its analysis is kept while path and size come from
    // the scan.
    EXPECT_EQ(assets[0].phash, catalog.phash);
    EXPECT_FALSE(assets[0].isProvisional);
    // A revised file is still the same photo: it keeps its ID, rating and pick, although its
    // content has changed.
    EXPECT_EQ(assets[1].id, QStringLiteral("cat"));
    EXPECT_EQ(assets[1].rating, 4);
    EXPECT_EQ(assets[1].pick, Pick::pick);
    EXPECT_EQ(assets[1].phash, std::nullopt); // analysis as scanned: redone
    EXPECT_EQ(assets[2].id, QStringLiteral("r1"));
    EXPECT_EQ(assets[3].id, QStringLiteral("r2"));
    // Only the two new files ask for a random ID; entries that keep a catalogue ID or yield
    // nothing must not use one up.
    EXPECT_EQ(calls, 2);

    // A copy with two changes: the mode decides how new files get their IDs, and the flag lets the
    // matched relocation through.
    IdentityReconcilePlan shadow = autoPlan;
    shadow.mode = IdentityMode::shadow;
    shadow.appliesRelocations = true;
    const QList<Asset> shadowAssets = shadow.materializedAssets(randomID);
    // Still 2 after the second call: in shadow mode a new file gets the identifier of its path and
    // the generator is not asked.
    EXPECT_EQ(calls, 2);
    // The four from before plus the relocation that has a catalogue asset. The conflict and the
    // relocation without one still yield nothing.
    ASSERT_EQ(shadowAssets.size(), 5);
    EXPECT_EQ(shadowAssets[2].id, QStringLiteral("cat")); // the applied relocation
    EXPECT_EQ(shadowAssets[3].id, IdentityCatalogID::pathIdentifier(scanned.url));
    EXPECT_TRUE(IdentityReconcilePlan().materializedAssets(randomID).isEmpty());
}

TEST(IdentityCatalogID, QuarantineAndRandomIdentifiers)
{
    const QString path = QStringLiteral("/shoot/a.nef");
    const QString quarantined = IdentityCatalogID::quarantineID(path);
    // The quarantine ID is a prefix followed by the path's identifier, so it can be worked out
    // again from the path alone.
    EXPECT_EQ(quarantined.size(), 60);
    EXPECT_TRUE(quarantined.endsWith(IdentityCatalogID::pathIdentifier(path)));
    EXPECT_TRUE(IdentityCatalogID::isQuarantined(quarantined));
    EXPECT_FALSE(IdentityCatalogID::isQuarantined(IdentityCatalogID::pathIdentifier(path)));
    // Each of these two misses the prefix by one character: the first has a capital T, the second
    // lacks the colon. Recognition is exact and includes the colon.
    EXPECT_FALSE(IdentityCatalogID::isQuarantined(QStringLiteral("Tarvo-quarantine-v1:x")));
    EXPECT_FALSE(IdentityCatalogID::isQuarantined(QStringLiteral("tarvo-quarantine-v1x")));
    QSet<QString> seen;
    for (int i = 0; i < 8; ++i) {
        const QString id = IdentityCatalogID::randomHex160();
        // Forty hexadecimal digits of four bits each make the 160 bits.
        EXPECT_EQ(id.size(), 40);
        for (QChar c : id)
            EXPECT_TRUE(QStringLiteral("0123456789abcdef").contains(c));
        seen.insert(id);
    }
    // The set drops repeats, so eight entries mean eight different IDs. Among random 160-bit
    // values a chance repeat is too unlikely to upset the test.
    EXPECT_EQ(seen.size(), 8);
}
