// The manual relink from the central state: a chosen file is observed twice on a worker and
// compared with the catalogue's inactive photos; the one exact match relinks with its decisions,
// the sheet closes and the folder is opened again. Late answers of superseded work are dropped,
// and while relinking is paused the state says why until the user resets the checks.

#include "Identity/IdentityTestSupport.h"
#include "OpenTestSupport.h"

#include "Identity/IdentityLocatorProvider.h"
#include "Indexer/InteractionMonitor.h"
#include "Platform/CanonicalPath.h"
#include "State/AppState.h"
#include "State/RelinkMissingController.h"
#include "Store/Database.h"
#include "support/AppStateHarness.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using test::waitUntil;

// Runs the central state against a real SQLite catalogue in a temporary folder, with the mounts
// and the folder scan faked. A test usually catalogues a photo, renames its file, marks the photo
// inactive, and then builds the state with the capture options as they stand at that moment. From
// there the relink controller inspects a file, offers candidates and confirms one, and its answers
// come back from worker threads through the event loop. A check on an outcome therefore has to
// wait for the busy flag to fall, or drain the thread pool and the event queue. The flag of the
// open sheet lives in a shared controller and is put back after each test.
class AppStateInactiveRelinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes the framework skip the test body, so the tests can use
        // the paths and the database without checking them again.
        ASSERT_TRUE(dir.isValid());
        // Tests compare whole path strings with what the state and the catalogue return, so each
        // path is built from this one canonical root.
        root = canonicalPath(dir.path());
        oldPath = root + QStringLiteral("/Card/DSC_0001.NEF");
        newPath = root + QStringLiteral("/Shoot/DSC_0001.NEF");
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Card")));
        // Both folders have to exist beforehand, because QFile::rename does not create the folder
        // it moves a file into.
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Shoot")));
        auto opened = Database::open(root + QStringLiteral("/cull.sqlite"));
        ASSERT_TRUE(opened.has_value());
        database = *opened;
        // The mode comes back in the refusal text of the paused relink, which says mode=auto.
        ASSERT_TRUE(database->setIdentityMode(IdentityMode::automatic));
        options.mounts = mounts;
        // Scans are answered with no photos, so a test only has to count the calls to learn
        // whether the folder was read again.
        scans.answerAlways(test::scanned({}));
    }
    void TearDown() override
    {
        // The state goes first, while the monitor, the fake scan and the mounts it was built with
        // still exist.
        state.reset();
        // The shared controller outlives the fixture. A test that ends with the sheet open would
        // otherwise pass that on to the next one.
        RelinkMissingController::shared().setIsOpen(false);
    }

    // Builds the state under test, with a null catalogue standing for an unavailable library. A
    // second call replaces the first state, so a reference from an earlier call must not be used
    // afterwards. The new state is built before the old one is destroyed, so the two exist
    // together for a moment.
    AppState& makeState(std::shared_ptr<Database> catalogue)
    {
        FolderSession::Services services;
        services.scanMerge = scans.function();
        // The capture options are handed over here, so a test that needs a beforeRevalidation hook
        // sets it before calling makeState.
        services.identityCapture = options;
        state =
            test::AppStateHarness::make(monitor, {.database = std::move(catalogue), .services = services});
        return *state;
    }

    // A photo catalogued at `path` with its evidence and a rating, whose file then moves to
    // `movedTo` while the catalogue keeps the photo as inactive at its old path.
    QString catalogueMissingPhoto(const QString& path, const QString& movedTo, char seed)
    {
        // The seed sets the content, which lets files of the same length differ from one another.
        EXPECT_TRUE(test::writePattern(path, 4096, seed));
        IdentityLocatorProvider provider(options);
        // The evidence is taken while the file is still at its old path. The later rename within
        // one temporary folder keeps the file itself, so the evidence can still match it at the
        // new path.
        const auto capture = provider.capture(path);
        EXPECT_TRUE(capture.has_value());
        Asset asset;
        asset.url = path;
        // The id is derived from the old path and is not changed when the file moves. Finding this
        // id under the new folder later proves that the old row was relinked and no new row was
        // made.
        asset.id = IdentityCatalogID::pathIdentifier(path);
        asset.filename = QFileInfo(path).fileName();
        asset.ext = QStringLiteral(".nef");
        // Size and modification time come from the capture, so the photo's row and its locators
        // describe the same revision of the file.
        asset.size = capture->size;
        asset.mtimeMs = capture->mtimeMs;
        EXPECT_TRUE(database->upsert({asset}));
        EXPECT_TRUE(database->setCulling(asset.id, 4, LabelColor::green, Pick::pick, true));
        // The Locked function expects its caller to hold the connection lock. Holding it from
        // BEGIN to COMMIT also keeps other users of this connection out of the transaction.
        database->withConnectionLock([&] {
            EXPECT_TRUE(database->exec("BEGIN IMMEDIATE TRANSACTION;"));
            EXPECT_TRUE(database->persistResolvedIdentityLocatorsLocked(
                asset.id, IdentityLocatorRecord::shadowRecords(asset.id, *capture, 1)));
            EXPECT_TRUE(database->exec("COMMIT;"));
        });
        EXPECT_TRUE(QFile::rename(path, movedTo));
        // With its path cleared, the photo belongs to no folder. The tests still expect the old
        // path in the candidate, so that path has to come from somewhere other than this column.
        auto deactivate = database->prepare("UPDATE assets SET path = NULL, location_state = 'inactive', "
                                            "inactive_at = 1700000000 WHERE id = ?1;");
        EXPECT_TRUE(deactivate.has_value());
        // SQLite numbers bound parameters from 1, not 0.
        Database::bindText(*deactivate, 1, asset.id);
        // SQLITE_DONE says the update ran to its end. It would say the same if no row had the id.
        EXPECT_EQ(deactivate->step(), SQLITE_DONE);
        return asset.id;
    }

    // Tells that the newest inspection or relink has finished, whether it succeeded or was
    // refused. It is useful only after the call that starts the work, which raises the busy flag
    // before it returns. Superseded work may still be running on a worker.
    bool settled() const { return !state->inactiveRelinkBusy(); }

    QTemporaryDir dir;
    QString root;
    QString oldPath;
    QString newPath;
    std::shared_ptr<Database> database;
    // Shared with the capture options, so a test can change the mounts after the state has been
    // built and the captures will see it.
    std::shared_ptr<test::FakeMountLayer> mounts = std::make_shared<test::FakeMountLayer>();
    IdentityLocatorProvider::Options options;
    test::FakeScanMerge scans;
    InteractionMonitor monitor;
    // Declared last, so it is destroyed before the members it depends on even if TearDown did not
    // reset it.
    std::unique_ptr<AppState> state;
};

TEST_F(AppStateInactiveRelinkTest, TheOneExactMatchRelinksWithItsDecisionsClosesTheSheetAndReopensTheFolder)
{
    const QString id = catalogueMissingPhoto(oldPath, newPath, 'a');
    AppState& s = makeState(database);
    // The folder is shown without a scan, so the one call counted at the end can only be the
    // reopening after the relink.
    s.showPhotos({}, root + QStringLiteral("/Shoot"));
    RelinkMissingController::shared().setIsOpen(true);

    s.relinkController().inspectInactiveRelinkFile(newPath);
    // Checked before any event is processed: the flag has to go up inside the call itself, or the
    // wait that follows would end at once.
    EXPECT_TRUE(s.inactiveRelinkBusy());
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    EXPECT_EQ(s.inactiveRelinkError(), std::nullopt);
    // The candidate carries the inactive photo's id, the path it had and the chosen file. The
    // field for a photo to be replaced keeps its default, since no row holds the new path.
    ASSERT_EQ(s.inactiveRelinkCandidates(), (QList<IdentityInactiveRelinkCandidate>{{id, oldPath, newPath}}));

    s.relinkController().confirmInactiveRelink();
    EXPECT_TRUE(s.inactiveRelinkBusy());
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    EXPECT_EQ(s.inactiveRelinkError(), std::nullopt);
    EXPECT_FALSE(RelinkMissingController::shared().isOpen());
    EXPECT_EQ(s.inactiveRelinkSelectedURL(), std::nullopt);
    EXPECT_TRUE(s.inactiveRelinkCandidates().isEmpty());
    // The reopening is waited for separately, because the end of the relink does not promise that
    // the scan has been called yet.
    EXPECT_TRUE(waitUntil([&] { return scans.callCount() == 1; })) << "the open folder is read again";

    // Read from the database and not from the state, because the decisions must have followed the
    // photo in the catalogue itself. Rating, label and flag are those given under the old path.
    const auto stored = database->assetsForFolder(root + QStringLiteral("/Shoot"));
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(stored->size(), 1);
    EXPECT_EQ(stored->first().id, id);
    EXPECT_EQ(stored->first().rating, 4);
    EXPECT_EQ(stored->first().label, LabelColor::green);
    EXPECT_EQ(stored->first().pick, Pick::pick);
}

TEST_F(AppStateInactiveRelinkTest, WhatCannotBeRelinkedSaysWhyAndKeepsTheSheetOpen)
{
    catalogueMissingPhoto(oldPath, newPath, 'a');
    const QString upperCase = root + QStringLiteral("/Shoot/OTHER.NEF");
    // The same length as the missing photo's file but another seed, so length alone must not be
    // enough for a match.
    ASSERT_TRUE(test::writePattern(upperCase, 4096, 'b'));
    const QString sidecar = root + QStringLiteral("/Shoot/DSC_0001.xmp");
    ASSERT_TRUE(test::writePattern(sidecar, 100, 'c'));
    const QString catalogued = root + QStringLiteral("/Shoot/KEPT.NEF");
    ASSERT_TRUE(test::writePattern(catalogued, 4096, 'd'));
    Asset kept = test::photo(root + QStringLiteral("/Shoot"), QStringLiteral("KEPT.NEF"),
                             {.ext = QStringLiteral(".jpg")});
    // This photo gets a plain row, and unlike for the missing photo no locators are written for it
    // here. The expected answer is the ordinary one for no match.
    ASSERT_TRUE(database->upsert({kept}));
    const QString noMatch =
        QStringLiteral("No inactive photo has exact matching file identity and revision.");

    struct Case {
        const char* name;
        bool catalogue;
        QString file;
        QString message;
    } const cases[] = {
        {"no catalogue", false, newPath, QStringLiteral("The Quaro Select library is unavailable.")},
        {"a sidecar", true, sidecar,
         QStringLiteral("identity evidence capture failed: the selected file is not a supported image file")},
        {"an upper-case RAW that matches no photo", true, upperCase, noMatch},
        {"a file that already is a catalogue photo", true, catalogued, noMatch},
    };
    // Opened once for all the cases, so the check after the loop shows that none of the refusals
    // closed the sheet.
    RelinkMissingController::shared().setIsOpen(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState& s = makeState(c.catalogue ? database : nullptr);
        s.relinkController().inspectInactiveRelinkFile(c.file);
        ASSERT_TRUE(waitUntil([&] { return settled(); }));
        EXPECT_EQ(s.inactiveRelinkError(), c.message);
        EXPECT_TRUE(s.inactiveRelinkCandidates().isEmpty());
        // A refused file stays selected as long as there is a catalogue. Without one, the
        // inspection ends before it selects anything.
        EXPECT_EQ(s.inactiveRelinkSelectedURL().has_value(), c.catalogue);
        s.relinkController().confirmInactiveRelink(); // nothing to confirm
        // A relink that starts raises the flag within the call, so a flag that is down right here
        // proves that nothing was started.
        EXPECT_FALSE(s.inactiveRelinkBusy());
    }
    EXPECT_TRUE(RelinkMissingController::shared().isOpen());
}

// What an inspection found, as the sheet says it: a file whose photo has decisions of its own
// names the decisions that wait for it and the way back; no match on a volume where a missing file
// cannot be proved gone says why.
TEST_F(AppStateInactiveRelinkTest, ARefusalNamesTheDecisionsThatWaitAndTheWayBack)
{
    // Builds a photo that carries only decisions, which is all that the message about waiting
    // photos is expected to name.
    const auto waiting = [](std::int64_t rating, Pick pick, std::optional<LabelColor> label) {
        Asset photo;
        photo.rating = rating;
        photo.pick = pick;
        photo.label = label;
        return photo;
    };
    const QString decided = QStringLiteral("This file is already in the library as a photo with a rating, "
                                           "flag or label of its own. A relink would replace them, so it is "
                                           "not offered.");
    const QString noMatch =
        QStringLiteral("No inactive photo has exact matching file identity and revision.");
    // The number of waiting photos decides how the message ends. One gives the steps to bring its
    // decision back, two leave the choice to the user, and none adds nothing. A rating of 2
    // without flag or label reads as two stars. A rating of -1 with a reject flag and a blue label
    // shows no stars and reads as rejected, blue label.
    const struct {
        const char* name;
        IdentityInactiveRelink::Search search;
        bool provable;
        QString message;
    } cases[] = {
        {"one decision waits",
         {{}, QStringLiteral("holder"), {waiting(5, Pick::pick, LabelColor::red)}},
         true,
         decided +
             QStringLiteral(" The missing photo\u2019s decision (\u2605\u2605\u2605\u2605\u2605, "
                            "picked, red label) waits for this file. To bring it back, clear this "
                            "photo\u2019s rating, flag and label (Shift+0), open the folder again, then "
                            "relink this file.")},
        {"several wait",
         {{},
          QStringLiteral("holder"),
          {waiting(2, Pick::none, {}), waiting(-1, Pick::reject, LabelColor::blue)}},
         true,
         decided +
             QStringLiteral(" The decisions of several missing photos wait for this file (\u2605\u2605; "
                            "rejected, blue label), so a relink could not choose between them: give "
                            "this photo the one you want by hand.")},
        {"none waits", {{}, QStringLiteral("holder"), {}}, true, decided},
        {"no match", {}, true, noMatch},
        {"no match where a missing file cannot be proved gone",
         {},
         false,
         noMatch +
             QStringLiteral(" On the disk or card that holds this file, Quaro Select cannot prove that a "
                            "photo\u2019s file is gone: the system gives no identity (UUID) for it, or "
                            "it is a camera card or a network share. A photo renamed or moved there "
                            "keeps its decisions on its \u26A0 tile, and its file comes in as a new "
                            "photo without them. Put the file back under the name and in the folder it "
                            "had, or give this photo the decisions by hand.")},
    };
    AppState& s = makeState(database);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the state where a real inspection would have left it, with the chosen file
        // selected, because no worker runs in this test.
        s.setInactiveRelinkSelectedURL(newPath);
        // The result is delivered by hand under the current generation, since a result of an
        // earlier generation would be dropped without a message.
        s.relinkController().publishInactiveRelinkInspection(
            {s.relinkController().inactiveRelinkGeneration(), newPath, c.search, c.provable});
        EXPECT_EQ(s.inactiveRelinkError(), c.message);
        EXPECT_TRUE(s.inactiveRelinkCandidates().isEmpty());
    }
}

TEST_F(AppStateInactiveRelinkTest, AVolumeThatChangesBetweenTheTwoObservationsIsRefused)
{
    catalogueMissingPhoto(oldPath, newPath, 'a');
    // The folder's volume is mounted anew while the first observation reads the file.
    std::atomic<bool> remounted = false;
    // Capturing runs on a worker, hence the atomic flag. The exchange returns the old value, so
    // only the first call adds the mount and the second observation meets a volume that no longer
    // changes. The hook is set after the photo was catalogued, which keeps it out of that capture.
    options.beforeRevalidation = [this, &remounted](const QString&) {
        if (!remounted.exchange(true))
            mounts->add({root + QStringLiteral("/Shoot"), QStringLiteral("ext4"), QStringLiteral("/dev/vdb1"),
                         QStringLiteral("other-uuid")});
    };
    AppState& s = makeState(database);
    s.relinkController().inspectInactiveRelinkFile(newPath);
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    // The file has the same content and path in both observations. Only the volume under it
    // differs, and that alone is enough for the refusal.
    EXPECT_EQ(s.inactiveRelinkError(),
              QStringLiteral("identity relocation precommit veto: changedSecondObservation"));
    EXPECT_TRUE(s.inactiveRelinkCandidates().isEmpty());
}

TEST_F(AppStateInactiveRelinkTest, OnlyTheNewestWorkPublishes)
{
    const QString id = catalogueMissingPhoto(oldPath, newPath, 'a');
    const QString other = root + QStringLiteral("/Shoot/OTHER.NEF");
    ASSERT_TRUE(test::writePattern(other, 4096, 'b'));
    // The first file's observation waits until the second file's inspection has published.
    QSemaphore release;
    std::atomic<bool> firstDone = false;
    std::atomic<bool> holdRelink = false;
    QSemaphore relinkGate;
    // Two separate gates. The other file waits as long as firstDone is false, while the matching
    // file waits only once after holdRelink is set, because the exchange clears it. The inspection
    // of the matching file therefore passes freely, and its relink is held later.
    options.beforeRevalidation = [&](const QString& path) {
        if (path == other && !firstDone)
            release.acquire();
        if (path == newPath && holdRelink.exchange(false))
            relinkGate.acquire();
    };
    AppState& s = makeState(database);
    s.relinkController().inspectInactiveRelinkFile(other);
    // Read between the two inspections, because the second one moves the generation on. This value
    // marks the late answers delivered by hand below.
    const std::uint64_t firstGeneration = s.relinkController().inactiveRelinkGeneration();
    s.relinkController().inspectInactiveRelinkFile(newPath);
    // The first worker is still held at its gate here, so the busy flag must follow the newest
    // inspection only.
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    const QList<IdentityInactiveRelinkCandidate> match{{id, oldPath, newPath}};
    ASSERT_EQ(s.inactiveRelinkCandidates(), match);
    firstDone = true;
    // firstDone is set before this, so an observation that begins afterwards does not wait at all.
    // Two permits cover both observations of the inspection in any case.
    release.release(2);
    // First the workers have to finish, then their queued answers have to be delivered. Without
    // both steps the checks below could pass simply because the late answer had not arrived. It
    // also keeps a worker from using the gates after the test has ended.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(s.inactiveRelinkCandidates(), match) << "the first file's late answer is dropped";
    EXPECT_EQ(s.inactiveRelinkSelectedURL(), newPath);
    EXPECT_EQ(s.inactiveRelinkError(), std::nullopt);

    // Late answers delivered by hand: an inspection and a relink of an earlier generation.
    s.relinkController().publishInactiveRelinkInspection(
        {firstGeneration, other, IdentityInactiveRelink::Search{}});
    // File and candidate are both the current ones and only the generation is old, so the
    // generation alone must cause the drop. If it were accepted, the error would read late.
    s.relinkController().publishInactiveRelinkConfirmation(
        {firstGeneration, newPath, match.first(), std::unexpected(QStringLiteral("late"))});
    EXPECT_EQ(s.inactiveRelinkCandidates(), match);
    EXPECT_EQ(s.inactiveRelinkError(), std::nullopt);

    // A reset while the relink observes the file stops it before it touches the catalogue.
    holdRelink = true;
    // The relink cannot get past its observation until the gate is released, so the reset on the
    // next line is sure to come first.
    s.relinkController().confirmInactiveRelink();
    s.relinkController().resetInactiveRelink();
    // The reset lowers the flag at once and does not wait for the worker that is still held.
    EXPECT_FALSE(s.inactiveRelinkBusy());
    relinkGate.release();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(s.inactiveRelinkError(), std::nullopt);
    const auto location = database->assetsForFolder(root + QStringLiteral("/Shoot"));
    ASSERT_TRUE(location.has_value());
    // The photo would be listed under this folder if the relink had written its new path.
    EXPECT_TRUE(location->isEmpty()) << "still inactive";
    // A relink that was stopped must not open the folder again either.
    EXPECT_EQ(scans.callCount(), 0);
}

TEST_F(AppStateInactiveRelinkTest, APausedRelinkIsExplainedAndResumesOnlyWhenTheUserResetsTheChecks)
{
    const QString id = catalogueMissingPhoto(oldPath, newPath, 'a');
    AppState& s = makeState(database);
    // The breaker is read on a worker and the result comes back through the event queue, so both
    // are drained before the state is asked.
    auto lookAtTheBreaker = [&] {
        s.relinkController().refreshIdentityChecksPause();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    };
    lookAtTheBreaker();
    EXPECT_EQ(s.identityChecksPausedReason(), std::nullopt);

    // A reconcile met a replaced file and opened the breaker.
    IdentityReconcilePlan plan;
    plan.conflicts = {{IdentityReconcileConflictReason::replacementAtPath, {newPath}, {}}};
    {
        // The inner scope ends the transaction object before the state looks at the breaker again.
        auto transaction = database->beginWrite();
        ASSERT_TRUE(transaction);
        // Recording the conflict is what opens the breaker here. The state gave no reason before
        // this, and gives one once it is committed.
        ASSERT_TRUE(database->appendIdentityConflicts(*transaction, plan, IdentityMode::automatic));
        ASSERT_TRUE(transaction->commit());
    }
    lookAtTheBreaker();
    ASSERT_TRUE(s.identityChecksPausedReason());
    // Kept as a copy, so the reason after the refused relink can be compared with the one before
    // it.
    const QString reason = *s.identityChecksPausedReason();
    EXPECT_TRUE(reason.contains(QStringLiteral("Another file now stands where a photo was.")))
        << reason.toStdString();

    // The match is found, but the relink is refused while the breaker is open, and that changes
    // nothing about the breaker.
    s.relinkController().inspectInactiveRelinkFile(newPath);
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    ASSERT_EQ(s.inactiveRelinkCandidates().size(), 1);
    s.relinkController().confirmInactiveRelink();
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    EXPECT_EQ(s.inactiveRelinkError(),
              QStringLiteral("identity relocation suppressed (mode=auto, breaker=true)"));
    // Because the candidate is kept, the relink can be confirmed again after the reset without
    // another inspection.
    EXPECT_EQ(s.inactiveRelinkCandidates().size(), 1) << "the sheet keeps its candidate";
    lookAtTheBreaker();
    EXPECT_EQ(s.identityChecksPausedReason(), reason);

    // The user resets the checks: the breaker closes, journalled, and the relink goes through.
    s.relinkController().resetIdentityChecks();
    // The reset is not finished when the call returns. The reason disappearing is the sign that
    // the state has learned of it.
    ASSERT_TRUE(waitUntil([&] { return !s.identityChecksPausedReason().has_value(); }));
    EXPECT_EQ(database->identityCircuitBreakerOpen(), false);
    const auto journal = database->identityRelinkJournal();
    ASSERT_TRUE(journal.has_value());
    ASSERT_FALSE(journal->isEmpty());
    EXPECT_EQ(journal->last().kind, QStringLiteral("circuit_breaker_reset"));
    s.relinkController().confirmInactiveRelink();
    // A refused relink settles too but keeps its candidate, as seen above, so only both conditions
    // together mean success.
    ASSERT_TRUE(waitUntil([&] { return settled() && s.inactiveRelinkCandidates().isEmpty(); }));
    EXPECT_EQ(s.inactiveRelinkError(), std::nullopt);
    const auto stored = database->assetsForFolder(root + QStringLiteral("/Shoot"));
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(stored->size(), 1);
    EXPECT_EQ(stored->first().id, id);
}

// The file's photo a scan made anew is replaced only while nothing of it would be lost: edits
// Undo could still bring back keep it until the window forgets them.
TEST_F(AppStateInactiveRelinkTest, AnUndecidedPhotoWithEditsUndoCanBringBackIsNotReplaced)
{
    const QString id = catalogueMissingPhoto(oldPath, newPath, 'a');
    IdentityLocatorProvider provider(options);
    // The file has already moved, so this is the same file seen at its new path. Both photos end
    // up with evidence for it, which makes the new one the holder in the way of the relink.
    const auto capture = provider.capture(newPath);
    ASSERT_TRUE(capture.has_value());
    Asset fresh;
    // An id that is not derived from a path, so the two photos cannot be confused in the checks
    // below.
    fresh.id = QStringLiteral("fresh");
    fresh.url = newPath;
    fresh.filename = QFileInfo(newPath).fileName();
    fresh.ext = QStringLiteral(".nef");
    fresh.size = capture->size;
    fresh.mtimeMs = capture->mtimeMs;
    ASSERT_TRUE(database->upsert({fresh}));
    database->withConnectionLock([&] {
        EXPECT_TRUE(database->exec("BEGIN IMMEDIATE TRANSACTION;"));
        EXPECT_TRUE(database->persistResolvedIdentityLocatorsLocked(
            fresh.id, IdentityLocatorRecord::shadowRecords(fresh.id, *capture, 1)));
        EXPECT_TRUE(database->exec("COMMIT;"));
    });
    AppState& s = makeState(database);
    s.showPhotos({fresh}, root + QStringLiteral("/Shoot"));
    // The inactive photo has no path, so the first row of this folder is the new photo.
    const auto storedRating = [&] {
        return database->assetsForFolder(root + QStringLiteral("/Shoot"))->value(0).rating;
    };
    // Rated 3 and then 0, the photo ends without a decision, but both edits remain in the history.
    // The wait in between is needed because the stored rating is 0 from the start, and a single
    // wait for 0 could end before anything was written.
    s.culling().setRating(3, fresh.id, false);
    ASSERT_TRUE(waitUntil([&] { return storedRating() == 3; }));
    s.culling().setRating(0, fresh.id, false);
    ASSERT_TRUE(waitUntil([&] { return storedRating() == 0; }));

    RelinkMissingController::shared().setIsOpen(true);
    s.relinkController().inspectInactiveRelinkFile(newPath);
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    EXPECT_TRUE(s.inactiveRelinkCandidates().isEmpty());
    ASSERT_TRUE(s.inactiveRelinkError().has_value());
    EXPECT_TRUE(s.inactiveRelinkError()->contains(QStringLiteral("Undo")))
        << qPrintable(*s.inactiveRelinkError());

    // Once the window forgot the edits, the photo with the decisions takes its path back.
    s.culling().history().clear();
    // Clearing the history does not revise the earlier refusal, so the file has to be inspected
    // again.
    s.relinkController().inspectInactiveRelinkFile(newPath);
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    // The last field now names the photo that gives up the path, which it does not do when the
    // path is free.
    ASSERT_EQ(s.inactiveRelinkCandidates(),
              (QList<IdentityInactiveRelinkCandidate>{{id, oldPath, newPath, fresh.id}}));
    s.relinkController().confirmInactiveRelink();
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    EXPECT_EQ(s.inactiveRelinkError(), std::nullopt);
    const auto stored = database->assetsForFolder(root + QStringLiteral("/Shoot"));
    ASSERT_TRUE(stored.has_value());
    // One row is left in the folder, so the new photo no longer holds the path. The rating of 4
    // belongs to the returned photo, not to the one that ended at 0.
    ASSERT_EQ(stored->size(), 1);
    EXPECT_EQ(stored->first().id, id);
    EXPECT_EQ(stored->first().rating, 4);
}

} // namespace
} // namespace tarvo
