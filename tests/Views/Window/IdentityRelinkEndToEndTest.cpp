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

#include "Platform/CanonicalPath.h"
#include "State/RelinkMissingController.h"
#include "support/AppStateHarness.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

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
    }
    void TearDown() override { RelinkMissingController::shared().setIsOpen(false); }

    std::unique_ptr<AppState> launch()
    {
        return test::AppStateHarness::make(monitor, {.database = database, .services = services});
    }
    static bool settled(const AppState& state, qsizetype count)
    {
        return test::identitySettled(state, count);
    }

    QTemporaryDir dir;
    QString root;
    std::shared_ptr<Database> database;
    IdentityLocatorProvider::Options options;
    FolderSession::Services services;
    InteractionMonitor monitor;
};

TEST_F(IdentityRelinkEndToEnd, AFolderMovedWhileClosedIsRelinkedThroughTheBannerAndAMissingPhotoByHand)
{
    const QString before = root + QStringLiteral("/Shoot");
    const QString after = root + QStringLiteral("/Archive/Shoot 2026");
    ASSERT_TRUE(QDir().mkpath(before));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Archive")));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Elsewhere")));
    QStringList names;
    for (int i = 1; i <= 6; ++i) {
        names.append(QStringLiteral("DSC_%1.NEF").arg(i, 4, 10, QLatin1Char('0')));
        ASSERT_TRUE(test::writePattern(before + u'/' + names.last(), 8192, char('a' + i)));
    }

    // Rate every photo, then quit.
    {
        auto state = launch();
        state->open(before);
        ASSERT_TRUE(waitUntil([&] { return settled(*state, 6); }, waitMs));
        ASSERT_TRUE(test::rateEveryPhoto(*state, *database, 6, waitMs));
    }
    const QList<Row> rated = catalogueRows(*database);

    // While closed: three photos renamed, then the folder moved as a whole.
    QHash<QString, QString> renamed; // new name -> old name
    for (int i = 0; i < 3; ++i) {
        const QString name = QStringLiteral("Wedding_%1.NEF").arg(i + 1);
        ASSERT_TRUE(QFile::rename(before + u'/' + names.at(i), before + u'/' + name));
        renamed.insert(name, names.at(i));
    }
    ASSERT_TRUE(QDir().rename(before, after));

    auto state = launch();
    RootView window(*state, SettingsController::shared(), ShortcutHelpController::shared(),
                    ExportController::shared(), nullptr);
    window.resize(1280, 860);
    window.show();
    state->open(after);
    ASSERT_TRUE(waitUntil([&] { return state->relinkOffer().has_value() && !state->isScanning(); }, waitMs));
    EXPECT_EQ(state->relinkOffer()->reason, IdentityRelinkOfferReason::partialMove);
    EXPECT_EQ(state->relinkOffer()->moves.size(), 6);
    EXPECT_EQ(state->relinkOffer()->destinationRoot, after);

    // Confirmed through the banner: the decisions follow the moved and renamed files.
    ASSERT_EQ(window.banner().kind, RootBannerChoice::Kind::relinkOffer);
    QPushButton* relink = test::bannerButton(window, QStringLiteral("Relink"));
    ASSERT_TRUE(relink);
    relink->click();
    auto ratingOf = [&](const QString& oldName) {
        for (const Row& row : rated)
            if (row.path.endsWith(u'/' + oldName))
                return row.rating;
        return std::int64_t(-1);
    };
    auto decisionsFollow = [&] {
        if (!settled(*state, 6) || state->relinkOffer())
            return false;
        for (const Asset& asset : state->assets())
            if (asset.rating != ratingOf(renamed.value(asset.filename, asset.filename)))
                return false;
        return true;
    };
    ASSERT_TRUE(waitUntil(decisionsFollow, waitMs));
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

} // namespace
} // namespace tarvo
