// File identity from the window, end to end in mode auto, on a volume with a UUID and with the
// folder watcher running: a rated folder that was moved as a whole while the program was closed,
// three of its photos renamed, comes back as one relink offer that the banner confirms, and the
// decisions follow the files; a photo that then goes missing is kept as inactive and relinked by
// hand from the relink sheet. No decision and no catalogue row is lost on the way.

#include "Identity/IdentityTestSupport.h"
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
        auto opened = Database::open(root + QStringLiteral("/cull.sqlite"));
        ASSERT_TRUE(opened.has_value());
        database = *opened;
        ASSERT_TRUE(database->setIdentityMode(IdentityMode::automatic));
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
    RelinkMissingController::shared().setIsOpen(true);
    QDialog* sheet = window.sheet(RootView::Sheet::relinkMissing);
    ASSERT_TRUE(sheet);
    auto* view = sheet->findChild<RelinkMissingView*>();
    ASSERT_TRUE(view);
    view->setFileChooser([&](QWidget*) { return std::optional<QString>(found); });
    view->chooseButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !state->inactiveRelinkBusy(); }, waitMs));
    EXPECT_EQ(state->inactiveRelinkError(), std::nullopt);
    ASSERT_TRUE(view->matchBlock()->isVisible());
    EXPECT_EQ(view->matchPathLabel()->text(), lastKnown);
    ASSERT_TRUE(view->relinkButton()->isEnabled());
    view->relinkButton()->click();
    ASSERT_TRUE(waitUntil(
        [&] { return !RelinkMissingController::shared().isOpen() && !state->inactiveRelinkBusy(); }, waitMs));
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
