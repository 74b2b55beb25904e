// A decision key pressed while the folder's photos cannot take decisions (a file was replaced
// under a rated photo's name while the program was closed, so the saved ratings stay hidden behind
// the conflict banner) is answered in the feedback badge with the banner's cause, and nothing is
// written.

#include "Identity/IdentityTestSupport.h"
#include "Input/KeyboardMonitor.h"
#include "Views/RootView.h"
#include "Views/TarvoFeedbackOverlay.h"
#include "Views/Window/IdentityEndToEndSupport.h"
#include "Views/Window/WindowTestSupport.h"
#include "support/TestSupport.h"

#include "Platform/CanonicalPath.h"
#include "support/AppStateHarness.h"

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using test::waitUntil;

constexpr int waitMs = 60'000; // scans and reconciles under sanitizers on a loaded machine

// (path, rating, flag) of every catalogue row, in path order.
QStringList catalogueDecisions(Database& database)
{
    QStringList rows;
    auto statement =
        database.prepare("SELECT last_known_path, rating, pick FROM assets ORDER BY last_known_path;");
    EXPECT_TRUE(statement.has_value());
    while (statement && statement->step() == SQLITE_ROW)
        rows.append(Database::columnText(*statement, 0).value_or(QString()) + u' ' +
                    QString::number(Database::columnInt(*statement, 1).value_or(-1)) + u' ' +
                    Database::columnText(*statement, 2).value_or(QString()));
    return rows;
}

TEST(PausedDecisions, ADigitOnAPhotoThatCannotTakeDecisionsShowsWhyAndWritesNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = canonicalPath(dir.path());
    const QString shoot = root + QStringLiteral("/Shoot");
    ASSERT_TRUE(QDir().mkpath(shoot));
    for (int i = 1; i <= 4; ++i)
        ASSERT_TRUE(test::writePattern(shoot + QStringLiteral("/DSC_%1.NEF").arg(i, 4, 10, QLatin1Char('0')),
                                       8192, char('a' + i)));
    const std::shared_ptr<Database> database = test::autoCatalogueIn(root);
    ASSERT_TRUE(database);
    IdentityLocatorProvider::Options options;
    options.mounts = std::make_shared<test::FakeMountLayer>(); // an ext4 root volume with a UUID
    const FolderSession::Services services = test::identityEndToEndServices(options);
    InteractionMonitor monitor;
    auto launch = [&] {
        return test::AppStateHarness::make(monitor, {.database = database, .services = services});
    };

    {
        auto state = launch();
        state->open(shoot);
        ASSERT_TRUE(waitUntil([&] { return test::identitySettled(*state, 4); }, waitMs));
        ASSERT_TRUE(test::rateEveryPhoto(*state, *database, 4, waitMs));
    }
    // While closed, another file takes a rated photo's name.
    const QString replaced = shoot + QStringLiteral("/DSC_0002.NEF");
    ASSERT_TRUE(QFile::remove(replaced));
    ASSERT_TRUE(test::writePattern(replaced, 12288, 'z'));
    const QStringList before = catalogueDecisions(*database);

    auto state = launch();
    state->setAutoAdvance(false);
    RootView window(*state, SettingsController::shared(), ShortcutHelpController::shared(),
                    ExportController::shared(), nullptr);
    window.resize(1280, 860);
    window.show();
    KeyboardMonitor keys(*state);
    keys.install();
    state->open(shoot);
    ASSERT_TRUE(waitUntil([&] { return test::identitySettled(*state, 4); }, waitMs));
    ASSERT_TRUE(state->ratingsMergeFailed());
    ASSERT_EQ(window.banner().kind, RootBannerChoice::Kind::openError);
    EXPECT_TRUE(window.banner().text.contains(QStringLiteral("conflicting file identity")))
        << window.banner().text.toStdString();
    ASSERT_TRUE(state->selected());

    const QKeyEvent three(QEvent::KeyPress, Qt::Key_3, Qt::NoModifier, QStringLiteral("3"));
    EXPECT_TRUE(keys.handle(three));
    auto* overlay = qobject_cast<TarvoFeedbackOverlay*>(window.layer(RootView::Layer::cullFeedback));
    ASSERT_TRUE(overlay);
    ASSERT_TRUE(overlay->current());
    const QString reason = QStringLiteral("Not saved \u2014 conflicting file identity in \u201CShoot\u201D.");
    EXPECT_EQ(overlay->current()->refusal, reason);
    auto* shown = overlay->findChild<QLabel*>(QStringLiteral("refusal"));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->text(), reason);

    // Nothing reaches the catalogue, even after the writes that could have been queued would land.
    QTest::qWait(500);
    EXPECT_EQ(catalogueDecisions(*database), before);
    for (const Asset& asset : state->assets())
        EXPECT_EQ(asset.rating, 0) << asset.filename.toStdString();
    EXPECT_TRUE(state->culling().history().undoStack().isEmpty());
}

} // namespace
} // namespace tarvo
