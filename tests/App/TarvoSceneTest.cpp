// The window scene of the application object: the launch work and its order of effects, the
// development switch TARVO_OPEN, the launch update check, and the flush when the application
// stops being the active one.

#include "App/TarvoScene.h"
#include "App/TarvoApp.h"
#include "Input/KeyboardMonitor.h"
#include "Platform/LiveCSVSink.h"
#include "QuaroUpdate/QuaroUpdateL10n.h"
#include "QuaroUpdate/QuaroUpdater.h"
#include "State/AppState.h"
#include "Store/CacheSizeAccounting.h"
#include "Store/Database.h"
#include "Store/DerivativeStore.h"
#include "Store/IdentityTypes.h"
#include "Views/MainWindow.h"
#include "Views/RootView.h"
#include "Views/RootViewBanner.h"
#include "support/DamagedCatalogue.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>

#include <gtest/gtest.h>

#include <unistd.h>

namespace tarvo {
namespace {

class TarvoSceneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        QDir().mkpath(root.filePath(QStringLiteral("shoot")));
        QDir().mkpath(root.filePath(QStringLiteral("other")));
        shoot = QDir(root.filePath(QStringLiteral("shoot"))).canonicalPath();
        other = QDir(root.filePath(QStringLiteral("other"))).canonicalPath();
    }
    void TearDown() override { qunsetenv("TARVO_OPEN"); }

    // The window opens on the shoot under the red banner of a catalogue that is not saved to; the
    // banner's text, for a test that reads it.
    void expectTheShootUnderTheUnsavedBanner(TarvoApp& app, QString* bannerText = nullptr)
    {
        TarvoScene scene(app);
        scene.show();
        ASSERT_TRUE(test::waitUntil([&] { return app.externalOpenSettled().isFinished(); }));
        EXPECT_EQ(app.appState().folder(), shoot);
        const RootView* root = scene.window().findChild<RootView*>();
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->banner().kind, RootBannerChoice::Kind::databaseUnavailable);
        ASSERT_NE(root->bannerWidget(), nullptr);
        EXPECT_TRUE(root->bannerWidget()->isVisible());
        if (bannerText)
            *bannerText = root->banner().text;
    }

    QTemporaryDir root;
    QString shoot;
    QString other;
};

TEST(TarvoSceneDevelopmentPath, TildeAndRelativePaths)
{
    const QString home = QDir::homePath();
    const QString here = QDir::currentPath();
    struct Case {
        QString value;
        QString expected;
    };
    const QList<Case> cases{
        {QString(), QString()},
        {QStringLiteral("~"), QDir::cleanPath(home)},
        {QStringLiteral("~/Shoots/2024"), QDir::cleanPath(home + QStringLiteral("/Shoots/2024"))},
        {QStringLiteral("relative/shoot"), QDir::cleanPath(here + QStringLiteral("/relative/shoot"))},
        {QStringLiteral("/a/b/../c/"), QStringLiteral("/a/c")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TarvoScene::developmentOpenPath(c.value), c.expected) << c.value.toStdString();
}

TEST_F(TarvoSceneTest, TheLaunchWorkOpensTarvoOpenOnlyWhenNoFolderIsOpen)
{
    qputenv("TARVO_OPEN", shoot.toUtf8());
    {
        TarvoApp app(TarvoApp::resolveStateFolder(), {});
        TarvoScene scene(app);
        EXPECT_FALSE(app.keyboard().isInstalled()) << "installed by the launch work, not before";
        scene.show();
        EXPECT_EQ(app.appState().folder(), shoot);
        EXPECT_TRUE(app.keyboard().isInstalled());
        // The default size where the screen holds it, else the screen's free area.
        const QRect available = scene.window().screen()->availableGeometry();
        EXPECT_TRUE(test::waitUntil([&] { return available.contains(scene.window().frameGeometry()); }));
        EXPECT_EQ(scene.window().width(),
                  std::min(1280, available.width() -
                                     (scene.window().frameGeometry().width() - scene.window().width())));

        // Shown again: the keyboard is not installed twice and the open folder stays.
        app.appState().open(other);
        scene.runLaunchWork();
        EXPECT_EQ(app.keyboard().installCount(), 1);
        EXPECT_EQ(app.appState().folder(), other);

        // The scene's launch check was the process's one; the updater refuses a second one.
        const QFuture<quaro::QuaroUpdateLaunchCheckOutcome> launch = scene.launchUpdateCheck();
        ASSERT_TRUE(test::waitUntil([&] { return launch.isFinished(); }));
        EXPECT_EQ(launch.result(), quaro::QuaroUpdateLaunchCheckOutcome::started);
        scene.startLaunchUpdateCheck();
        EXPECT_EQ(scene.launchUpdateCheck().result(), quaro::QuaroUpdateLaunchCheckOutcome::started)
            << "once per scene";
        EXPECT_EQ(app.updater().checkForUpdatesAtLaunch().result(),
                  quaro::QuaroUpdateLaunchCheckOutcome::skippedAlreadyAttempted);
    }
    {
        // A folder handed over at launch wins over the switch, though it is decided off the GUI
        // thread: the switch waits for that decision.
        TarvoApp app(TarvoApp::resolveStateFolder(), {QUrl::fromLocalFile(other)});
        TarvoScene scene(app);
        scene.show();
        ASSERT_TRUE(test::waitUntil([&] { return app.externalOpenSettled().isFinished(); }));
        QCoreApplication::processEvents(); // the switch's turn
        EXPECT_EQ(app.appState().folder(), other);
    }
    qputenv("TARVO_OPEN", QByteArray());
    {
        TarvoApp app(TarvoApp::resolveStateFolder(), {});
        TarvoScene scene(app);
        scene.show();
        EXPECT_FALSE(app.appState().folder()) << "an empty value does nothing";
        EXPECT_TRUE(app.hasCatalogue());
    }
}

// The Help menu's update item follows the updater: disabled until a check can run, and the
// launch check that is still waiting for the updater is cancelled with the scene.
TEST_F(TarvoSceneTest, TheUpdateItemFollowsTheUpdaterAndTheSceneCancelsItsLaunchCheck)
{
    auto canCheck = std::make_shared<bool>(false);
    auto observer = std::make_shared<std::function<void(bool)>>();
    auto checks = std::make_shared<int>(0);
    quaro::QuaroUpdaterSession::install([=](quaro::QuaroUpdateEngineDelegate*) {
        return quaro::QuaroUpdaterSession{
            [](bool) {},
            [](bool) {},
            [canCheck] { return *canCheck; },
            [] { return false; },
            [checks] { ++*checks; },
            [checks] { ++*checks; },
            [canCheck, observer](std::function<void(bool)> handler) {
                *observer = handler;
                handler(*canCheck);
            },
        };
    });
    QFuture<quaro::QuaroUpdateLaunchCheckOutcome> launch;
    {
        TarvoApp app(TarvoApp::resolveStateFolder(), {});
        TarvoScene scene(app);
        scene.show();
        QAction* item = scene.window().commands().checkForUpdates;
        EXPECT_EQ(item->text(), quaro::QuaroUpdateL10n::tr(quaro::QuaroUpdateL10n::Key::checkForUpdates));
        EXPECT_FALSE(item->isEnabled());
        *canCheck = true;
        (*observer)(true);
        EXPECT_TRUE(item->isEnabled()) << "without the menu being opened";
        *canCheck = false;
        (*observer)(false);
        EXPECT_FALSE(item->isEnabled());

        launch = scene.launchUpdateCheck();
        EXPECT_FALSE(launch.isFinished()) << "waiting for the updater to become ready";
    }
    EXPECT_TRUE(launch.isCanceled());
    EXPECT_EQ(*checks, 0);
    quaro::QuaroUpdaterSession::reset();
}

TEST_F(TarvoSceneTest, TheLaunchWorkMovesALegacyCacheAndSweepsWhatAnInterruptedClearLeft)
{
    TarvoApp app(TarvoApp::resolveStateFolder(), {});
    const QString root = DerivativeStore::cacheRoot();
    // An earlier version kept its derivatives in the user's cache folder.
    const QString photoID(40, u'a');
    const QString legacy = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                           QStringLiteral("/Tarvo/") + photoID;
    ASSERT_TRUE(QDir().mkpath(legacy));
    QFile thumbnail(legacy + QStringLiteral("/thumb.jpg"));
    ASSERT_TRUE(thumbnail.open(QIODevice::WriteOnly));
    thumbnail.write("jpeg");
    thumbnail.close();
    // A clear that was cut short left its moved-aside root beside the real one.
    const QString aside = QFileInfo(root).path() + QStringLiteral("/.clearing-") +
                          QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    ASSERT_TRUE(QDir().mkpath(aside + QStringLiteral("/old")));

    TarvoScene scene(app);
    scene.show();
    EXPECT_TRUE(QFileInfo::exists(root + u'/' + photoID + QStringLiteral("/thumb.jpg")));
    EXPECT_FALSE(QFileInfo::exists(legacy));
    EXPECT_TRUE(test::waitUntil([&] { return !QFileInfo::exists(aside); }, 10'000))
        << "the launch recovery removes the residue in the background";
}

TEST_F(TarvoSceneTest, LeavingTheActiveStateWritesThePendingResumePointAtOnce)
{
    TarvoApp app(TarvoApp::resolveStateFolder(), {});
    ASSERT_TRUE(app.hasCatalogue());
    TarvoScene scene(app);
    AppState& state = app.appState();
    QList<Asset> photos;
    for (const char* name : {"a.nef", "b.nef"}) {
        Asset asset;
        asset.url = shoot + u'/' + QString::fromLatin1(name);
        asset.id = IdentityCatalogID::pathIdentifier(asset.url);
        asset.filename = QString::fromLatin1(name);
        asset.ext = QStringLiteral(".nef");
        asset.size = 100;
        asset.mtimeMs = 1'700'000'000'000.0;
        photos.append(asset);
    }
    ASSERT_TRUE(state.database()->upsert(photos).has_value());
    ASSERT_TRUE(state.database()->recordRecentFolder(shoot, 2).has_value()); // where the resume point lives
    state.showPhotos(photos, shoot); // the cursor lands on the first photo: a resume write waits
    state.setSelectionIndex(1);
    ASSERT_TRUE(state.persistenceService().hasPendingResumeWrite());

    // A live probe's row waits in its buffer (far below the sink's thresholds).
    const QString csv = root.filePath(QStringLiteral("live.csv"));
    auto sink = std::make_shared<LiveCSVSink>(csv, QStringLiteral("TEST_PROBE"), 1000, 1 << 20);
    LiveCSVIO::registerSink(sink);
    sink->append(QStringLiteral("focus"), photos[1].id, QStringLiteral("pending"));

    scene.applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(state.persistenceService().hasPendingResumeWrite()) << "becoming active writes nothing";
    scene.applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_FALSE(state.persistenceService().hasPendingResumeWrite());
    EXPECT_EQ(state.database()->lastAsset(shoot).value_or(std::nullopt), photos[1].id);
    QFile written(csv);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray row = QByteArray(",focus,") + photos[1].id.toUtf8() + QByteArray(",pending\n");
    EXPECT_TRUE(written.readAll().contains(row)) << "the live rows reached their file";
}

// Makes a folder read-only for this process while it lives: its permissions 0555 for a user, and
// for root, whom permissions do not stop, a read-only bind mount of the folder over itself.
class ReadOnlyFolder final {
public:
    explicit ReadOnlyFolder(const QString& path) : path_(path)
    {
        if (::geteuid() != 0) {
            if (!QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                 QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                                 QFileDevice::ReadOther | QFileDevice::ExeOther))
                unavailable_ = QStringLiteral("could not change the folder's permissions");
            return;
        }
        if (!mount({QStringLiteral("--bind"), path, path})) {
            unavailable_ = QStringLiteral("running as root, and no bind mount can be made here");
            return;
        }
        mounted_ = true;
        if (!mount({QStringLiteral("-o"), QStringLiteral("remount,bind,ro"), path}))
            unavailable_ = QStringLiteral("running as root, and no read-only mount can be made here");
    }
    ~ReadOnlyFolder()
    {
        if (mounted_ && QProcess::execute(QStringLiteral("umount"), {path_}) != 0)
            QProcess::execute(QStringLiteral("umount"),
                              {QStringLiteral("-l"), path_}); // after a failed check
        else if (::geteuid() != 0)
            QFile::setPermissions(path_,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    const std::optional<QString>& unavailable() const { return unavailable_; }

private:
    static bool mount(const QStringList& arguments)
    {
        QProcess process;
        process.start(QStringLiteral("mount"), arguments);
        return process.waitForFinished(30'000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

    QString path_;
    bool mounted_ = false;
    std::optional<QString> unavailable_;
};

// A state folder the user cannot write to, empty or holding the catalogue of an earlier run: the
// window opens on the folder all the same, without persistence, and says so with its red banner.
TEST_F(TarvoSceneTest, AReadOnlyStateFolderOpensTheWindowWithoutPersistenceAndTheBannerSaysSo)
{
    for (const bool earlierCatalogue : {true, false}) {
        SCOPED_TRACE(earlierCatalogue ? "with an earlier catalogue" : "empty");
        const TarvoApp::StateFolder resolved = TarvoApp::resolveStateFolder();
        ASSERT_TRUE(resolved.production.has_value());
        const TarvoStatePaths& paths = *resolved.production;
        ASSERT_TRUE(QDir(paths.root()).removeRecursively());
        ASSERT_TRUE(paths.prepare().has_value());
        if (earlierCatalogue) {
            TarvoApp earlier(TarvoApp::resolveStateFolder(), {});
            ASSERT_TRUE(earlier.hasCatalogue());
        }
        CacheSizeAccounting::setDatabase(nullptr); // the last hold of the earlier run's catalogue
        const auto catalogueFiles = [&] {
            return QDir(paths.root()).entryList({QStringLiteral("cull.sqlite*")}, QDir::Files | QDir::Hidden);
        };
        const QStringList before = catalogueFiles();
        ASSERT_EQ(before, earlierCatalogue ? QStringList{QStringLiteral("cull.sqlite")} : QStringList{});

        const ReadOnlyFolder readOnly(paths.root());
        if (readOnly.unavailable())
            GTEST_SKIP() << readOnly.unavailable()->toStdString();
        TarvoApp app(TarvoApp::resolveStateFolder(), {QUrl::fromLocalFile(shoot)});
        EXPECT_EQ(app.stateFolder().production, paths) << "the state folder itself, read-only";
        EXPECT_FALSE(app.hasCatalogue());
        QString banner;
        ASSERT_NO_FATAL_FAILURE(expectTheShootUnderTheUnsavedBanner(app, &banner));
        EXPECT_EQ(banner, QStringLiteral("Culling won\u2019t be saved \u2014 the database couldn\u2019t be "
                                         "opened. Your ratings will be lost on quit."));
        EXPECT_EQ(catalogueFiles(), before);
    }
}

// A damaged catalogue with the decisions of its last session in the log beside it: the window
// opens on the folder without persistence under the red banner, and the catalogue's three files
// are byte for byte what they were, for the user to rescue.
TEST_F(TarvoSceneTest, ADamagedCatalogueOpensTheWindowWithoutPersistenceAndLeavesItsFilesAsTheyWere)
{
    for (const test::CatalogueDamage& damage : test::catalogueDamages()) {
        SCOPED_TRACE(damage.name);
        const TarvoApp::StateFolder resolved = TarvoApp::resolveStateFolder();
        ASSERT_TRUE(resolved.production.has_value());
        const QString catalogue = resolved.production->databaseURL();
        ASSERT_TRUE(test::writeCatalogueWithLog(catalogue));
        ASSERT_TRUE(damage.apply(catalogue));
        const QList<QByteArray> before = test::catalogueFileBytes(catalogue);
        {
            TarvoApp app(TarvoApp::resolveStateFolder(), {QUrl::fromLocalFile(shoot)});
            EXPECT_FALSE(app.hasCatalogue());
            ASSERT_NO_FATAL_FAILURE(expectTheShootUnderTheUnsavedBanner(app));
        }
        EXPECT_TRUE(test::catalogueFileBytes(catalogue) == before) << "the catalogue's files changed";
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(catalogue + suffix); // the rescue is the user's; later tests start afresh
    }
}

} // namespace
} // namespace tarvo
