// File identity from the window, end to end in mode auto, on a volume with a UUID and with the
// folder watcher running: a rated folder that was moved as a whole while the program was closed,
// three of its photos renamed, comes back as one relink offer that the banner confirms, and the
// decisions follow the files; a photo that then goes missing is kept as inactive and relinked by
// hand from the relink sheet. No decision and no catalogue row is lost on the way.

#include "Identity/IdentityTestSupport.h"
#include "Identity/LoopImage.h"
#include "Views/RelinkMissingView.h"
#include "Views/RootView.h"
#include "Views/Window/IdentityEndToEndSupport.h"
#include "Views/Window/WindowTestSupport.h"
#include "support/TestSupport.h"

#include "Folder/OpenErrorCopy.h"
#include "Platform/CanonicalPath.h"
#include "State/RelinkMissingController.h"
#include "support/AppStateHarness.h"

#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThreadPool>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace tarvo {
namespace {

using test::waitUntil;

constexpr int waitMs = 60'000; // scans, second looks and reconciles under sanitizers on a loaded machine

// (identifier, path or last known path, location state, rating) of every catalogue row.
struct Row {
    QString id;
    QString path;
    QString state;
    std::int64_t rating = 0;
    bool operator==(const Row&) const = default;
};

QList<Row> catalogueRows(Database& database)
{
    QList<Row> rows;
    auto statement =
        database.prepare("SELECT id, last_known_path, location_state, rating FROM assets ORDER BY id;");
    EXPECT_TRUE(statement.has_value());
    while (statement && statement->step() == SQLITE_ROW)
        rows.append({Database::columnText(*statement, 0).value_or(QString()),
                     Database::columnText(*statement, 1).value_or(QString()),
                     Database::columnText(*statement, 2).value_or(QString()),
                     Database::columnInt(*statement, 3).value_or(-1)});
    return rows;
}

QString integrityCheck(Database& database)
{
    auto statement = database.prepare("PRAGMA integrity_check;");
    if (!statement || statement->step() != SQLITE_ROW)
        return QStringLiteral("no answer");
    return Database::columnText(*statement, 0).value_or(QString());
}

std::optional<std::int64_t> shownRating(const AppState& state, const QString& filename)
{
    for (const Asset& asset : state.assets())
        if (asset.filename == filename)
            return asset.rating;
    return std::nullopt;
}

class IdentityRelinkEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = canonicalPath(dir.path());
        database = test::autoCatalogueIn(root);
        ASSERT_TRUE(database);
        // Every path lies on the fake layer's root volume, an ext4 volume with a UUID.
        options.mounts = std::make_shared<test::FakeMountLayer>();
        services = test::identityEndToEndServices(options);
        before = root + QStringLiteral("/Shoot");
        after = root + QStringLiteral("/Archive/Shoot 2026");
    }
    void TearDown() override { RelinkMissingController::shared().setIsOpen(false); }

    std::unique_ptr<AppState> launch()
    {
        return test::AppStateHarness::make(monitor, {.database = database, .services = services});
    }
    // The shoot opened again after its move, in a window, until the relink is offered.
    void openTheMovedShootUntilItsOffer(AppState& state) const
    {
        state.open(after);
        ASSERT_TRUE(
            waitUntil([&] { return state.relinkOffer().has_value() && !state.isScanning(); }, waitMs));
    }
    static bool settled(const AppState& state, qsizetype count)
    {
        return test::identitySettled(state, count);
    }

    // Six photos rated in the folder "Shoot", then, while the program is closed, three of them
    // renamed and the folder moved as a whole to "Archive/Shoot 2026".
    void rateThenMoveWhileClosed()
    {
        ASSERT_TRUE(QDir().mkpath(before));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Archive")));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Elsewhere")));
        for (int i = 1; i <= 6; ++i) {
            names.append(QStringLiteral("DSC_%1.NEF").arg(i, 4, 10, QLatin1Char('0')));
            ASSERT_TRUE(test::writePattern(before + u'/' + names.last(), 8192, char('a' + i)));
        }
        {
            auto state = launch();
            state->open(before);
            ASSERT_TRUE(waitUntil([&] { return settled(*state, 6); }, waitMs));
            ASSERT_TRUE(test::rateEveryPhoto(*state, *database, 6, waitMs));
        }
        rated = catalogueRows(*database);
        for (int i = 0; i < 3; ++i) {
            const QString name = QStringLiteral("Wedding_%1.NEF").arg(i + 1);
            ASSERT_TRUE(QFile::rename(before + u'/' + names.at(i), before + u'/' + name));
            renamed.insert(name, names.at(i));
        }
        ASSERT_TRUE(QDir().rename(before, after));
    }

    // A five-star photo sorted from "100" into "101", a two-star one moved out and put back, a
    // renamed one: each comes back through the sheet (below).
    void sortIntoASubfolderMoveOutAndBack(const QString& volume);

    // Every photo on screen shows the rating its file had before the move.
    bool decisionsFollow(const AppState& state) const
    {
        if (!settled(state, 6) || state.relinkOffer())
            return false;
        for (const Asset& asset : state.assets()) {
            const QString oldName = renamed.value(asset.filename, asset.filename);
            const auto row = std::ranges::find_if(
                rated, [&](const Row& candidate) { return candidate.path.endsWith(u'/' + oldName); });
            if (row == rated.cend() || asset.rating != row->rating)
                return false;
        }
        return true;
    }

    QTemporaryDir dir;
    QString root;
    std::shared_ptr<Database> database;
    IdentityLocatorProvider::Options options;
    FolderSession::Services services;
    InteractionMonitor monitor;
    QString before;
    QString after;
    QStringList names;
    QList<Row> rated;
    QHash<QString, QString> renamed; // new name -> old name
};

TEST_F(IdentityRelinkEndToEnd, AFolderMovedWhileClosedIsRelinkedThroughTheBannerAndAMissingPhotoByHand)
{
    ASSERT_NO_FATAL_FAILURE(rateThenMoveWhileClosed());

    auto state = launch();
    const auto shown = test::shownRootView(*state);
    RootView& window = *shown;
    ASSERT_NO_FATAL_FAILURE(openTheMovedShootUntilItsOffer(*state));
    EXPECT_EQ(state->relinkOffer()->reason, IdentityRelinkOfferReason::partialMove);
    EXPECT_EQ(state->relinkOffer()->moves.size(), 6);
    EXPECT_EQ(state->relinkOffer()->destinationRoot, after);

    // Confirmed through the banner: the decisions follow the moved and renamed files.
    ASSERT_EQ(window.banner().kind, RootBannerChoice::Kind::relinkOffer);
    QPushButton* relink = test::bannerButton(window, QStringLiteral("Relink"));
    ASSERT_TRUE(relink);
    relink->click();
    ASSERT_TRUE(waitUntil([&] { return decisionsFollow(*state); }, waitMs));
    EXPECT_EQ(window.banner().kind, RootBannerChoice::Kind::none);

    // A photo goes missing while the folder is open: the watcher's refresh keeps it as inactive.
    const QString missingName = names.at(5);
    const QString lastKnown = after + u'/' + missingName;
    const QString found = root + QStringLiteral("/Elsewhere/") + missingName;
    ASSERT_TRUE(QFile::rename(lastKnown, found));
    ASSERT_TRUE(waitUntil(
        [&] {
            if (!settled(*state, 5))
                return false;
            const QList<Row> rows = catalogueRows(*database);
            return std::ranges::any_of(
                rows, [&](const Row& row) { return row.path == lastKnown && row.state == u"inactive"; });
        },
        waitMs));
    EXPECT_FALSE(shownRating(*state, missingName).has_value());

    // The relink sheet finds it for the file with the same evidence and relinks it by hand.
    RelinkMissingView* view = test::relinkSheet(window, found);
    ASSERT_TRUE(view);
    ASSERT_TRUE(test::inspectInSheet(*state, *view, waitMs));
    EXPECT_EQ(state->inactiveRelinkError(), std::nullopt);
    ASSERT_TRUE(view->matchBlock()->isVisible());
    EXPECT_EQ(view->matchPathLabel()->text(), lastKnown);
    ASSERT_TRUE(view->relinkButton()->isEnabled());
    ASSERT_TRUE(test::relinkInSheet(*state, *view, waitMs));
    EXPECT_EQ(state->inactiveRelinkError(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return settled(*state, 5); }, waitMs));

    // Nothing lost: the same six rows with the same ratings, all active, one at its new place.
    const QList<Row> now = catalogueRows(*database);
    ASSERT_EQ(now.size(), 6);
    for (int i = 0; i < now.size(); ++i) {
        SCOPED_TRACE(now.at(i).path.toStdString());
        EXPECT_EQ(now.at(i).id, rated.at(i).id);
        EXPECT_EQ(now.at(i).rating, rated.at(i).rating);
        EXPECT_EQ(now.at(i).state, QStringLiteral("active"));
        EXPECT_TRUE(now.at(i).path.startsWith(after + u'/') || now.at(i).path == found);
    }
    EXPECT_EQ(integrityCheck(*database), QStringLiteral("ok"));
}

// The relink confirmed while another program holds the catalogue for five seconds: it waits for
// the catalogue, and the window says so for as long as it waits; no decision key says the folder's
// identity conflicts meanwhile, and once the lock ends the relink is applied with every decision
// following its file.
TEST_F(IdentityRelinkEndToEnd, ARelinkConfirmedWhileAnotherProgramLocksTheCatalogueIsAppliedWhenTheLockEnds)
{
    ASSERT_NO_FATAL_FAILURE(rateThenMoveWhileClosed());
    auto state = launch();
    const auto shown = test::shownRootView(*state);
    RootView& window = *shown;
    ASSERT_NO_FATAL_FAILURE(openTheMovedShootUntilItsOffer(*state));
    QPushButton* relink = test::bannerButton(window, QStringLiteral("Relink"));
    ASSERT_TRUE(relink);

    const QString conflict = OpenErrorCopy::decisionsPausedByIdentityConflict(QStringLiteral("Shoot 2026"));
    const auto conflictReported = [&] {
        if (state->openError() == OpenErrorCopy::identityConflict(QStringLiteral("Shoot 2026")) ||
            state->decisionsPausedReason() == conflict)
            return true;
        for (const Asset& asset : state->assets())
            if (state->decisionsPausedReason(asset.id) == conflict)
                return true;
        return false;
    };
    // The grid's line in place of its tiles, on screen.
    const auto namesTheBusyCatalogue = [&] {
        const QString busy =
            QStringLiteral("The catalogue is in use by another program \u2014 waiting for it\u2026");
        const QList<QLabel*> labels = window.findChildren<QLabel*>();
        return std::ranges::any_of(
            labels, [&](const QLabel* label) { return label->isVisible() && label->text() == busy; });
    };
    {
        test::CatalogueLock lock(database->storeURL().value());
        if (lock.unavailable())
            GTEST_SKIP() << lock.unavailable()->toStdString();
        relink->click();
        ASSERT_TRUE(waitUntil(namesTheBusyCatalogue, waitMs))
            << "the window did not say why the relink waits";
        QElapsedTimer held;
        held.start();
        // Watched for five seconds more of the lock: the predicate never holds, so this returns once
        // they are over.
        bool namedAllAlong = true;
        EXPECT_FALSE(waitUntil(
            [&] {
                namedAllAlong = namedAllAlong && namesTheBusyCatalogue();
                return conflictReported();
            },
            5000))
            << "a decision key reported an identity conflict";
        EXPECT_GE(held.elapsed(), 5000);
        EXPECT_TRUE(namedAllAlong) << "the window stopped naming the busy catalogue while it was locked";
        EXPECT_FALSE(decisionsFollow(*state)) << "applied while the catalogue was locked";
        lock.release();
    }
    ASSERT_TRUE(waitUntil([&] { return decisionsFollow(*state); }, waitMs));
    EXPECT_FALSE(conflictReported());
    EXPECT_FALSE(state->catalogueInUseElsewhere());
    EXPECT_FALSE(namesTheBusyCatalogue());
    EXPECT_EQ(window.banner().kind, RootBannerChoice::Kind::none);
    EXPECT_EQ(database->identityCircuitBreakerOpen(), false) << "a busy catalogue is no identity conflict";
}

} // namespace
} // namespace tarvo

namespace tarvo {
namespace {

// A shoot with two camera folders: a photo with five stars sorted from "100" into "101", one with
// two stars moved out of the shoot and, after an open, put back at its own path, and one renamed
// where it stands, all while the program was closed. Each open catalogues the file anew without its
// decisions; the sheet brings each photo back with them. A file whose photo has a decision of its own is
// refused, as is a file that matches no inactive photo, and neither changes the catalogue. The
// shoot and the place the photo is moved out to lie under `volume`.
void IdentityRelinkEndToEnd::sortIntoASubfolderMoveOutAndBack(const QString& volume)
{
    const QString shoot = volume + QStringLiteral("/Shoot");
    const QString elsewhere = volume + QStringLiteral("/Elsewhere/DSC_0001.NEF");
    ASSERT_TRUE(QDir().mkpath(shoot + QStringLiteral("/100")));
    ASSERT_TRUE(QDir().mkpath(shoot + QStringLiteral("/101")));
    ASSERT_TRUE(QDir().mkpath(volume + QStringLiteral("/Elsewhere")));
    const auto at = [&](const char* relative) -> QString {
        return shoot + u'/' + QString::fromUtf8(relative);
    };
    for (int i = 1; i <= 5; ++i)
        ASSERT_TRUE(test::writePattern(
            at("100/") + QStringLiteral("DSC_%1.NEF").arg(i, 4, 10, QLatin1Char('0')), 8192, char('a' + i)));
    {
        auto state = launch();
        state->open(shoot);
        ASSERT_TRUE(waitUntil([&] { return settled(*state, 5); }, waitMs));
        ASSERT_TRUE(test::rateEveryPhoto(*state, *database, 5, waitMs)); // DSC_0004 five stars, DSC_0001 two
    }
    rated = catalogueRows(*database);
    const auto ratedAt = [&](const QString& path) {
        return std::ranges::find_if(rated, [&](const Row& row) { return row.path == path; });
    };
    const auto sorted = ratedAt(at("100/DSC_0004.NEF"));
    const auto away = ratedAt(at("100/DSC_0001.NEF"));
    const auto decidedLater = ratedAt(at("100/DSC_0002.NEF"));
    const auto renamedHere = ratedAt(at("100/DSC_0005.NEF"));
    ASSERT_NE(sorted, rated.cend());
    ASSERT_EQ(sorted->rating, 5);
    ASSERT_EQ(away->rating, 2);
    ASSERT_TRUE(QFile::rename(at("100/DSC_0004.NEF"), at("101/DSC_0004.NEF")));
    ASSERT_TRUE(QFile::rename(at("100/DSC_0002.NEF"), at("101/DSC_0002.NEF")));
    ASSERT_TRUE(QFile::rename(at("100/DSC_0005.NEF"), at("100/Ceremony.NEF")));
    ASSERT_TRUE(QFile::rename(at("100/DSC_0001.NEF"), elsewhere));
    {
        auto state = launch();
        state->open(shoot);
        ASSERT_TRUE(waitUntil([&] { return settled(*state, 4); }, waitMs));
    }
    ASSERT_TRUE(QFile::rename(elsewhere, at("100/DSC_0001.NEF")));

    auto state = launch();
    const auto shown = test::shownRootView(*state);
    RootView& window = *shown;
    state->open(shoot);
    ASSERT_TRUE(waitUntil([&] { return settled(*state, 5); }, waitMs));
    // Each moved or renamed file came in as a new, unrated photo; the rated ones wait, inactive.
    EXPECT_EQ(shownRating(*state, QStringLiteral("DSC_0004.NEF")), 0);
    EXPECT_EQ(shownRating(*state, QStringLiteral("DSC_0001.NEF")), 0);
    const auto findRow = [&](const QString& id) {
        const QList<Row> rows = catalogueRows(*database);
        const auto row = std::ranges::find_if(rows, [&](const Row& r) { return r.id == id; });
        return row == rows.cend() ? Row{} : *row;
    };
    ASSERT_EQ(findRow(sorted->id).state, QStringLiteral("inactive"));
    ASSERT_EQ(findRow(away->id).state, QStringLiteral("inactive"));
    // The folder says how many decisions wait, and where to bring them back.
    ASSERT_TRUE(waitUntil([&] { return state->missingPhotoDecisions() == 4; }, waitMs));
    EXPECT_EQ(window.banner().kind, RootBannerChoice::Kind::missingPhotoDecisions);

    // The new photo of one moved file gets a decision of its own: that one is never replaced.
    const auto newPhotoOf = [&](const QString& path) {
        for (const Asset& asset : state->assets())
            if (asset.url == path)
                return asset.id;
        return QString();
    };
    const QString decidedNew = newPhotoOf(at("101/DSC_0002.NEF"));
    ASSERT_FALSE(decidedNew.isEmpty());
    state->culling().setRating(1, decidedNew, false);
    ASSERT_TRUE(waitUntil([&] { return findRow(decidedNew).rating == 1; }, waitMs));
    // Its edit could be undone: reopened, the window forgets it, and only the rating counts.
    state->open(shoot);
    ASSERT_TRUE(waitUntil([&] { return settled(*state, 5) && state->missingPhotoDecisions() == 3; }, waitMs));

    // The banner's button opens the sheet.
    QPushButton* open = test::bannerButton(window, QStringLiteral("Relink Missing Photo\u2026"));
    ASSERT_TRUE(open);
    open->click();
    ASSERT_TRUE(RelinkMissingController::shared().isOpen());

    for (const QString& refused : {at("101/DSC_0002.NEF"), at("100/DSC_0003.NEF")}) {
        SCOPED_TRACE(refused.toStdString());
        const QList<Row> unchanged = catalogueRows(*database);
        RelinkMissingView* view = test::relinkSheet(window, refused);
        ASSERT_TRUE(view);
        ASSERT_TRUE(test::inspectInSheet(*state, *view, waitMs));
        EXPECT_TRUE(state->inactiveRelinkCandidates().isEmpty());
        EXPECT_FALSE(view->relinkButton()->isEnabled());
        ASSERT_TRUE(state->inactiveRelinkError().has_value());
        EXPECT_EQ(state->inactiveRelinkError()->startsWith(QStringLiteral("No inactive photo")),
                  refused.endsWith(QStringLiteral("DSC_0003.NEF")))
            << qPrintable(*state->inactiveRelinkError());
        EXPECT_EQ(catalogueRows(*database), unchanged);
    }

    // Each moved photo comes back through the sheet: inspect, one candidate, confirm.
    for (const auto& [file, photo] :
         {std::pair{at("101/DSC_0004.NEF"), *sorted}, std::pair{at("100/DSC_0001.NEF"), *away},
          std::pair{at("100/Ceremony.NEF"), *renamedHere}}) {
        SCOPED_TRACE(file.toStdString());
        RelinkMissingView* view = test::relinkSheet(window, file);
        ASSERT_TRUE(view);
        ASSERT_TRUE(test::inspectInSheet(*state, *view, waitMs));
        EXPECT_EQ(state->inactiveRelinkError(), std::nullopt);
        ASSERT_EQ(state->inactiveRelinkCandidates().size(), 1);
        EXPECT_EQ(view->matchPathLabel()->text(), photo.path);
        ASSERT_TRUE(view->relinkButton()->isEnabled());
        ASSERT_TRUE(test::relinkInSheet(*state, *view, waitMs));
        EXPECT_EQ(state->inactiveRelinkError(), std::nullopt);
        ASSERT_TRUE(waitUntil(
            [&] { return settled(*state, 5) && shownRating(*state, file.section(u'/', -1)) == photo.rating; },
            waitMs));
        const Row back = findRow(photo.id);
        EXPECT_EQ(back, (Row{photo.id, file, QStringLiteral("active"), photo.rating}));
    }

    // One active row for each file, the rated photos with their ratings; the one left inactive is
    // the photo whose file's new photo has a decision of its own.
    const QList<Row> now = catalogueRows(*database);
    QStringList activePaths;
    for (const Row& row : now)
        if (row.state == u"active")
            activePaths.append(row.path);
    activePaths.sort();
    EXPECT_EQ(activePaths,
              (QStringList{at("100/Ceremony.NEF"), at("100/DSC_0001.NEF"), at("100/DSC_0003.NEF"),
                           at("101/DSC_0002.NEF"), at("101/DSC_0004.NEF")}));
    EXPECT_EQ(findRow(decidedLater->id).state, QStringLiteral("inactive"));
    EXPECT_EQ(findRow(decidedLater->id).rating, decidedLater->rating);
    EXPECT_EQ(now.size(), 6);
    EXPECT_EQ(integrityCheck(*database), QStringLiteral("ok"));
    EXPECT_EQ(state->missingPhotoDecisions(), 0);
    EXPECT_EQ(window.banner().kind, RootBannerChoice::Kind::none);
}

TEST_F(IdentityRelinkEndToEnd, APhotoSortedIntoASubfolderAndOneMovedOutAndBackGetTheirDecisionsBack)
{
    sortIntoASubfolderMoveOutAndBack(root);
}

// The same on a real ext4 volume, loop-mounted, read through the system's own mount table.
TEST_F(IdentityRelinkEndToEnd,
       OnAnExt4VolumeAPhotoSortedIntoASubfolderAndOneMovedOutAndBackGetTheirDecisionsBack)
{
    test::LoopImage image(root);
    if (image.unavailable())
        GTEST_SKIP() << "no loop-mounted ext4 here: " << qPrintable(*image.unavailable());
    const QString volume = root + QStringLiteral("/media/card");
    if (auto refused = image.mount(volume, false))
        GTEST_SKIP() << "the machine refuses the loop mount: " << qPrintable(*refused);
    options.mounts = MountLayer::system(); // no udev link: the kernel gives the UUID
    services = test::identityEndToEndServices(options);
    sortIntoASubfolderMoveOutAndBack(volume);
    QThreadPool::globalInstance()->waitForDone(); // the window's workers let go of the volume
}

// The same photo sorted into "101" and back into "100" while the window is open: each move leaves
// an inactive photo behind, the second one without decisions, and the file at its own path again
// as a new photo. The sheet still finds the one photo with decisions and brings it back there.
TEST_F(IdentityRelinkEndToEnd, APhotoSortedAwayAndBackWhileTheWindowIsOpenGetsItsDecisionsBack)
{
    const QString first = before + QStringLiteral("/100/DSC_0004.NEF");
    const QString second = before + QStringLiteral("/101/DSC_0004.NEF");
    ASSERT_TRUE(QDir().mkpath(before + QStringLiteral("/100")));
    ASSERT_TRUE(QDir().mkpath(before + QStringLiteral("/101")));
    ASSERT_TRUE(test::writePattern(first, 8192, 'd'));
    ASSERT_TRUE(test::writePattern(before + QStringLiteral("/100/DSC_0003.NEF"), 8192, 'c'));
    auto state = launch();
    const auto shown = test::shownRootView(*state);
    RootView& window = *shown;
    state->open(before);
    ASSERT_TRUE(waitUntil([&] { return settled(*state, 2); }, waitMs));
    ASSERT_TRUE(test::rateEveryPhoto(*state, *database, 2, waitMs));
    const QString rated = catalogueRows(*database).constFirst().path == first
                              ? catalogueRows(*database).constFirst().id
                              : catalogueRows(*database).constLast().id;

    // Each move is folded in by the watcher's refresh: the photo left behind goes inactive.
    const auto inactiveCount = [&] {
        const QList<Row> rows = catalogueRows(*database);
        return std::ranges::count_if(rows, [](const Row& row) { return row.state == u"inactive"; });
    };
    ASSERT_TRUE(QFile::rename(first, second));
    ASSERT_TRUE(waitUntil([&] { return settled(*state, 2) && inactiveCount() == 1; }, waitMs));
    ASSERT_TRUE(QFile::rename(second, first));
    ASSERT_TRUE(waitUntil([&] { return settled(*state, 2) && inactiveCount() == 2; }, waitMs));
    ASSERT_EQ(shownRating(*state, QStringLiteral("DSC_0004.NEF")), 0);

    RelinkMissingView* view = test::relinkSheet(window, first);
    ASSERT_TRUE(view);
    ASSERT_TRUE(test::inspectInSheet(*state, *view, waitMs));
    EXPECT_EQ(state->inactiveRelinkError(), std::nullopt);
    ASSERT_EQ(state->inactiveRelinkCandidates().size(), 1);
    EXPECT_EQ(state->inactiveRelinkCandidates().constFirst().assetID, rated);
    ASSERT_TRUE(test::relinkInSheet(*state, *view, waitMs));
    EXPECT_EQ(state->inactiveRelinkError(), std::nullopt);
    ASSERT_TRUE(waitUntil(
        [&] { return settled(*state, 2) && shownRating(*state, QStringLiteral("DSC_0004.NEF")) == 5; },
        waitMs));
    const QList<Row> now = catalogueRows(*database);
    const auto back = std::ranges::find_if(now, [&](const Row& row) { return row.id == rated; });
    ASSERT_NE(back, now.cend());
    EXPECT_EQ(*back, (Row{rated, first, QStringLiteral("active"), 5}));
    EXPECT_EQ(std::ranges::count_if(now, [](const Row& row) { return row.state == u"active"; }), 2);
    EXPECT_EQ(integrityCheck(*database), QStringLiteral("ok"));
}

} // namespace
} // namespace tarvo
