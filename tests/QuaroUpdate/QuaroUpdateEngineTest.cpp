// The update engine end to end against a local HTTPS server with a signed test feed: what is
// offered, what is installed, what is refused, and that nothing is ever sent in the clear.

#include "QuaroUpdate/QuaroUpdateDialogs.h"
#include "QuaroUpdate/QuaroUpdateL10n.h"
#include "QuaroUpdate/QuaroUpdater.h"
#include "QuaroUpdate/UpdateCheckFailure.h"
#include "TestUpdateServer.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>

#include <sodium.h>

#include <gtest/gtest.h>

namespace quaro {

void PrintTo(const QuaroUpdateCheckState& state, std::ostream* out)
{
    *out << "state " << int(state.kind) << " \"" << state.message.toStdString() << '"';
}

namespace {

using State = QuaroUpdateCheckState;
using L10nKey = QuaroUpdateL10n::Key;

// Records what the user would see and answers offers as told.
struct ScriptedDriver final : QuaroUpdateUserDriver {
    Choice choice = Choice::install;
    QList<QuaroUpdateOffer> offers;
    QStringList errors;
    QList<AppcastItem> installed;
    int upToDate = 0;

    void showUpdateFound(const QuaroUpdateOffer& offer, std::function<void(Choice)> reply) override
    {
        offers.append(offer);
        reply(choice);
    }
    void showDownloadStarted(std::function<void()>) override {}
    void showDownloadProgress(qint64, qint64) override {}
    void showInstalled(const AppcastItem& item) override { installed.append(item); }
    void showUpToDate(const QString&) override { ++upToDate; }
    void showError(const QString& message) override { errors.append(message); }
    void showCheckFailed(const QString& reason) override { checkFailures.append(reason); }
    void dismiss() override {}

    QStringList checkFailures;
};

// The standard dialogs' message box with this name, once it is shown.
QMessageBox* shownBox(const QString& name)
{
    QMessageBox* found = nullptr;
    tarvo::test::waitUntil(
        [&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (widget->objectName() == name && widget->isVisible())
                    found = qobject_cast<QMessageBox*>(widget);
            return found != nullptr;
        },
        30'000);
    return found;
}

class QuaroUpdateEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_GE(sodium_init(), 0);
        ASSERT_TRUE(server.listening());
        ASSERT_TRUE(folder.isValid());
        publicKey.resize(crypto_sign_PUBLICKEYBYTES);
        secretKey.resize(crypto_sign_SECRETKEYBYTES);
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                            reinterpret_cast<unsigned char*>(secretKey.data()));
        archive = QByteArray("the new program, version 1.2.0 ").repeated(2000);
        signature = sign(archive);

        appImage = folder.filePath(QStringLiteral("Tarvo.AppImage"));
        ASSERT_TRUE(tarvo::test::writeFile(appImage, "the old program"));
        QFile::setPermissions(appImage, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                            QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                            QFile::ExeOther);

        serveFeed(server.url(QStringLiteral("/downloads/Tarvo-1.2.0.AppImage")));
        server.route(QStringLiteral("/downloads/Tarvo-1.2.0.AppImage"), {200, archive, {}});
        configuration.ssl = test::TestUpdateServer::clientConfiguration();
        configuration.publicKey = publicKey;
        configuration.userDriver = driver;
        configuration.installation = UpdateInstallation::forAppImage(appImage);
        configuration.currentVersion = QStringLiteral("1.0.0");
    }
    void TearDown() override { QuaroUpdaterSession::reset(); }

    void serveFeed(const QUrl& archiveURL, const QByteArray& moreEnclosures = {})
    {
        const QByteArray enclosure = "<enclosure url=\"" + archiveURL.toEncoded() + "\" length=\"" +
                                     QByteArray::number(archive.size()) +
                                     "\" type=\"application/octet-stream\" "
                                     "quaro:signature=\"" +
                                     signature.toBase64() + "\"/>" + moreEnclosures;
        server.route(QStringLiteral("/functions/v1/appcast"),
                     {200,
                      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<rss version=\"2.0\" xmlns:quaro=\"https://quaro.app/xmlns/appcast\"><channel>"
                      "<title>Quaro Select</title>"
                      "<item><title>1.2</title><link>https://quaro.example/select/1.2</link>"
                      "<quaro:version>1.2.0</quaro:version><quaro:displayVersion>1.2</quaro:displayVersion>" +
                          enclosure +
                          "</item>"
                          "<item><title>1.3 beta</title><quaro:version>1.3.0-beta.1</quaro:version>"
                          "<quaro:channel>beta</quaro:channel>" +
                          enclosure + "</item></channel></rss>",
                      {}});
    }

    QByteArray sign(const QByteArray& bytes) const
    {
        EXPECT_EQ(secretKey.size(), crypto_sign_SECRETKEYBYTES);
        QByteArray detached(crypto_sign_BYTES, 0);
        crypto_sign_detached(reinterpret_cast<unsigned char*>(detached.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size(),
                             reinterpret_cast<const unsigned char*>(secretKey.constData()));
        return detached;
    }

    std::unique_ptr<QuaroUpdater> makeUpdater(const QUrl& feed, std::optional<QString> channel = std::nullopt)
    {
        QuaroUpdaterSession::install([configuration = configuration](QuaroUpdateEngineDelegate* delegate) {
            return QuaroUpdaterSession::standard(delegate, configuration);
        });
        return std::make_unique<QuaroUpdater>(QStringLiteral("tarvo"), feed, std::move(channel), false,
                                              QuaroUpdateLaunchCheckPolicy::checkOnce);
    }

    // Checks at the user's request and waits until the session is over.
    State check(QuaroUpdater& updater)
    {
        EXPECT_TRUE(updater.canCheckForUpdates());
        updater.checkForUpdates();
        EXPECT_TRUE(tarvo::test::waitUntil([&] { return updater.canCheckForUpdates(); }, 30'000));
        return updater.updateCheckState();
    }

    QString programText() const
    {
        QFile file(appImage);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    QStringList folderEntries() const { return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden); }

    test::TestUpdateServer server;
    test::ClearTextListener clear;
    QTemporaryDir folder;
    QString appImage;
    QByteArray publicKey;
    QByteArray secretKey; // made for this test only
    QByteArray archive;
    QByteArray signature;
    std::shared_ptr<ScriptedDriver> driver = std::make_shared<ScriptedDriver>();
    QuaroUpdateEngineConfiguration configuration;
};

TEST_F(QuaroUpdateEngineTest, ANewerReleaseIsOfferedAndInstalledOnlyAfterItsSignatureVerifies)
{
    auto updater = makeUpdater(server.url(QStringLiteral("/functions/v1/appcast")));
    EXPECT_EQ(check(*updater), State::updateAvailable());
    EXPECT_EQ(server.requests().value(0), QStringLiteral("/functions/v1/appcast?app=tarvo"));
    ASSERT_EQ(driver->offers.size(), 1);
    EXPECT_EQ(driver->offers[0].item.version, QStringLiteral("1.2.0"))
        << "the beta is not on the default channel";
    EXPECT_EQ(driver->offers[0].currentVersion, QStringLiteral("1.0.0"));
    ASSERT_EQ(driver->installed.size(), 1);
    EXPECT_EQ(programText().toUtf8(), archive);
    EXPECT_EQ(QFileInfo(appImage).permissions() & QFile::ExeOwner, QFile::ExeOwner);
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("Tarvo.AppImage")}) << "no temporary file is left";
    EXPECT_TRUE(driver->errors.isEmpty()) << driver->errors.join(u'\n').toStdString();
}

// An install folder of the user's is exchanged whole for the one unpacked from the verified
// archive; with a tampered archive nothing is unpacked at all.
TEST_F(QuaroUpdateEngineTest, AnInstallFolderIsExchangedWholeAfterVerification)
{
    QTemporaryDir home(QDir::homePath() + QStringLiteral("/install-XXXXXX"));
    ASSERT_TRUE(home.isValid());
    const QString prefix = home.filePath(QStringLiteral("Quaro Select"));
    ASSERT_TRUE(tarvo::test::writeFile(prefix + QStringLiteral("/bin/tarvo"), "old program"));
    ASSERT_TRUE(
        tarvo::test::writeFile(prefix + QStringLiteral("/share/old-only.txt"), "gone after the update"));
    const UpdateInstallation installation = UpdateInstallation::forFolder(prefix);
    ASSERT_EQ(installation.kind, UpdateInstallation::Kind::folder);
    EXPECT_EQ(UpdateInstallation::forFolder(QStringLiteral("/usr")).kind, UpdateInstallation::Kind::system)
        << "nothing outside the home folder";

    // The new release's folder, packed as a release would be.
    QTemporaryDir release;
    ASSERT_TRUE(tarvo::test::writeFile(release.filePath(QStringLiteral("bin/tarvo")), "new program"));
    ASSERT_TRUE(tarvo::test::writeFile(release.filePath(QStringLiteral("share/new.txt")), "new"));
    QProcess tar;
    tar.start(QStringLiteral("tar"),
              {QStringLiteral("-c"), QStringLiteral("-z"), QStringLiteral("-f"), QStringLiteral("-"),
               QStringLiteral("-C"), release.path(), QStringLiteral("bin"), QStringLiteral("share")});
    ASSERT_TRUE(tar.waitForFinished(30'000));
    const QByteArray packed = tar.readAllStandardOutput();
    ASSERT_FALSE(packed.isEmpty());

    auto readProgram = [&] {
        QFile file(prefix + QStringLiteral("/bin/tarvo"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QUrl folderURL = server.url(QStringLiteral("/downloads/Tarvo-1.2.0.tar.gz"));
    configuration.installation = installation;
    for (bool tampered : {true, false}) {
        QByteArray served = packed;
        if (tampered)
            served[served.size() / 2] ^= 1;
        server.route(QStringLiteral("/downloads/Tarvo-1.2.0.tar.gz"), {200, served, {}});
        serveFeed(server.url(QStringLiteral("/downloads/Tarvo-1.2.0.AppImage")),
                  QByteArray("<enclosure quaro:installation=\"folder\" url=\"") + folderURL.toEncoded() +
                      "\" length=\"" + QByteArray::number(packed.size()) + "\" quaro:signature=\"" +
                      sign(packed).toBase64() + "\"/>");
        auto updater = makeUpdater(server.url(QStringLiteral("/functions/v1/appcast")));
        const State state = check(*updater);
        EXPECT_EQ(QDir(home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("Quaro Select")})
            << "no archive or staging folder is left beside it";
        if (tampered) {
            EXPECT_EQ(state, State::failed(QuaroUpdateL10n::tr(L10nKey::errorSignature)));
            EXPECT_EQ(readProgram(), QByteArray("old program"));
        } else {
            EXPECT_EQ(state, State::updateAvailable());
            EXPECT_EQ(readProgram(), QByteArray("new program"));
            EXPECT_TRUE(QFileInfo::exists(prefix + QStringLiteral("/share/new.txt")));
            EXPECT_FALSE(QFileInfo::exists(prefix + QStringLiteral("/share/old-only.txt")));
        }
    }
    EXPECT_EQ(driver->installed.size(), 1);
}

TEST_F(QuaroUpdateEngineTest, TheConfiguredChannelIsTakenBesidesTheDefaultOne)
{
    driver->choice = QuaroUpdateUserDriver::Choice::later;
    auto updater = makeUpdater(server.url(QStringLiteral("/functions/v1/appcast")), QStringLiteral("beta"));
    EXPECT_EQ(check(*updater), State::updateAvailable());
    ASSERT_EQ(driver->offers.size(), 1);
    EXPECT_EQ(driver->offers[0].item.version, QStringLiteral("1.3.0-beta.1"));
    EXPECT_EQ(programText(), QStringLiteral("the old program")) << "declined: nothing is downloaded";
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(QuaroUpdateEngineTest, AFeedWithNothingNewerIsUpToDate)
{
    configuration.currentVersion = QStringLiteral("1.2.0");
    auto updater = makeUpdater(server.url(QStringLiteral("/functions/v1/appcast")));
    EXPECT_EQ(check(*updater), State::upToDate());
    EXPECT_EQ(driver->upToDate, 1);
    EXPECT_TRUE(driver->offers.isEmpty());
}

TEST_F(QuaroUpdateEngineTest, ATamperedArchiveIsRefusedAndTheProgramStaysAsItWas)
{
    QByteArray tampered = archive;
    tampered[100] = 'X';
    server.route(QStringLiteral("/downloads/Tarvo-1.2.0.AppImage"), {200, tampered, {}});
    auto updater = makeUpdater(server.url(QStringLiteral("/functions/v1/appcast")));
    const QString message = QuaroUpdateL10n::tr(L10nKey::errorSignature);
    EXPECT_EQ(check(*updater), State::failed(message));
    EXPECT_EQ(driver->errors, QStringList{message});
    EXPECT_TRUE(driver->installed.isEmpty());
    EXPECT_EQ(programText(), QStringLiteral("the old program"));
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("Tarvo.AppImage")});
}

TEST_F(QuaroUpdateEngineTest, NothingIsEverSentInTheClear)
{
    const QUrl clearFeed = clear.url(QStringLiteral("/functions/v1/appcast"));
    server.route(QStringLiteral("/moved"), {302, {}, clearFeed.toEncoded()});
    struct Case {
        const char* what;
        QUrl feed;
        QString message;
        std::function<void()> prepare;
    };
    const QList<Case> cases{
        {"an HTTP feed",
         clearFeed,
         QuaroUpdateL10n::trf(L10nKey::errorInsecureFeed,
                              {clearFeed.toDisplayString() + QStringLiteral("?app=tarvo")}),
         {}},
        {"a redirect to HTTP",
         server.url(QStringLiteral("/moved")),
         QuaroUpdateL10n::trf(L10nKey::errorInsecureRedirect, {clearFeed.toDisplayString()}),
         {}},
        {"an HTTP archive", server.url(QStringLiteral("/functions/v1/appcast")),
         QuaroUpdateL10n::trf(L10nKey::errorInsecureFeed,
                              {clear.url(QStringLiteral("/a")).toDisplayString()}),
         [&] { serveFeed(clear.url(QStringLiteral("/a"))); }},
    };
    for (const Case& c : cases) {
        if (c.prepare)
            c.prepare();
        auto updater = makeUpdater(c.feed);
        EXPECT_EQ(check(*updater), State::failed(c.message)) << c.what;
        EXPECT_EQ(clear.connections(), 0) << c.what;
        EXPECT_EQ(clear.bytesReceived(), 0) << c.what;
        EXPECT_EQ(programText(), QStringLiteral("the old program")) << c.what;
    }
}

TEST_F(QuaroUpdateEngineTest, AServerTheSystemDoesNotTrustIsNotTalkedTo)
{
    configuration.ssl = QSslConfiguration::defaultConfiguration(); // without the test CA
    auto updater = makeUpdater(server.url(QStringLiteral("/functions/v1/appcast")));
    const State state = check(*updater);
    EXPECT_EQ(state, State::failed(QuaroUpdateL10n::tr(L10nKey::checkFailedUntrusted)));
    EXPECT_EQ(driver->checkFailures, QStringList{QuaroUpdateL10n::tr(L10nKey::checkFailedUntrusted)});
    EXPECT_TRUE(driver->errors.isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());
}

// A check whose feed cannot be had says that the check failed and why, as a user would put it,
// without the server's name or the network library's words; "did not succeed" is an installation's.
TEST_F(QuaroUpdateEngineTest, AFeedThatCannotBeHadSaysTheCheckFailedAndWhy)
{
    const bool connected = UpdateCheckFailure::hasNetworkConnection();
    server.route(QStringLiteral("/down"), {503, "maintenance", {}});
    server.route(QStringLiteral("/garbage"), {200, "<html>not a feed</html>", {}});
    struct Case {
        const char* what;
        QUrl feed;
        QString reason;
    };
    const QList<Case> cases{
        {"the service is down", server.url(QStringLiteral("/down")),
         QuaroUpdateL10n::tr(L10nKey::checkFailedUnavailable)},
        {"not a feed", server.url(QStringLiteral("/garbage")),
         QuaroUpdateL10n::tr(L10nKey::checkFailedUnreadable)},
        {"a name no one answers to", QUrl(QStringLiteral("https://updates.quaro.invalid/appcast")),
         UpdateCheckFailure::reason(QNetworkReply::HostNotFoundError, 0, connected)},
    };
    for (const Case& c : cases) {
        driver->checkFailures.clear();
        auto updater = makeUpdater(c.feed);
        EXPECT_EQ(check(*updater), State::failed(c.reason)) << c.what;
        EXPECT_EQ(driver->checkFailures, QStringList{c.reason}) << c.what;
        EXPECT_TRUE(driver->errors.isEmpty()) << c.what;
    }
    EXPECT_EQ(UpdateCheckFailure::reason(QNetworkReply::HostNotFoundError, 0, true),
              QuaroUpdateL10n::tr(L10nKey::checkFailedNotFound));
    EXPECT_EQ(UpdateCheckFailure::reason(QNetworkReply::ConnectionRefusedError, 0, true),
              QuaroUpdateL10n::tr(L10nKey::checkFailedNoAnswer));
    EXPECT_EQ(UpdateCheckFailure::reason(QNetworkReply::TimeoutError, 0, false),
              QuaroUpdateL10n::tr(L10nKey::checkFailedOffline));

    // In the standard dialogs, under the check's own headline.
    configuration.userDriver = nullptr;
    auto updater = makeUpdater(server.url(QStringLiteral("/down")));
    updater->checkForUpdates();
    QMessageBox* box = shownBox(QStringLiteral("QuaroUpdateCheckFailed"));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("Could not check for updates"));
    EXPECT_EQ(box->informativeText(), QuaroUpdateL10n::tr(L10nKey::checkFailedUnavailable));
    EXPECT_FALSE(box->informativeText().contains(server.url({}).host()));
    box->close();
}

TEST_F(QuaroUpdateEngineTest, TheOfferDialogNamesTheReleaseAndWhereToGetIt)
{
    struct Case {
        UpdateInstallation installation;
        bool installButton;
    };
    const QList<Case> cases{
        {UpdateInstallation::forAppImage(appImage), true},
        {UpdateInstallation{UpdateInstallation::Kind::system, QStringLiteral("/usr/bin/tarvo")}, false},
    };
    for (const Case& c : cases) {
        configuration.userDriver = nullptr; // the standard dialogs
        configuration.installation = c.installation;
        auto updater = makeUpdater(server.url(QStringLiteral("/functions/v1/appcast")));
        updater->checkForUpdates();
        QMessageBox* offer = nullptr;
        ASSERT_TRUE(tarvo::test::waitUntil(
            [&] {
                for (QWidget* widget : QApplication::topLevelWidgets())
                    if (widget->objectName() == u"QuaroUpdateOffer" && widget->isVisible())
                        offer = qobject_cast<QMessageBox*>(widget);
                return offer != nullptr;
            },
            30'000));
        EXPECT_EQ(updater->updateCheckState(), State::updateAvailable());
        EXPECT_TRUE(offer->informativeText().contains(QStringLiteral("1.2")))
            << offer->informativeText().toStdString();
        QStringList buttons;
        for (QAbstractButton* button : offer->buttons())
            buttons.append(button->text());
        EXPECT_EQ(buttons.contains(QuaroUpdateL10n::tr(L10nKey::offerInstall)), c.installButton);
        if (!c.installButton) {
            EXPECT_TRUE(
                offer->informativeText().contains(QStringLiteral("https://quaro.example/select/1.2")));
        }
        EXPECT_FALSE(updater->canCheckForUpdates()) << "the session runs while the offer is open";
        offer->reject();
        EXPECT_TRUE(tarvo::test::waitUntil([&] { return updater->canCheckForUpdates(); }));
        EXPECT_EQ(programText(), QStringLiteral("the old program"));
    }
}

// A check on a computer without a network connection says so. The test runs itself again in a
// network namespace of its own, where only a loopback interface exists and it is down.
TEST(UpdateCheckWithoutNetwork, SaysThereIsNoConnection)
{
    const char* inside = "QUARO_TEST_INSIDE_EMPTY_NETWORK";
    if (!qEnvironmentVariableIsSet(inside)) {
        QProcess probe;
        probe.start(QStringLiteral("unshare"), {QStringLiteral("--net"), QStringLiteral("true")});
        if (!probe.waitForFinished(10'000) || probe.exitStatus() != QProcess::NormalExit ||
            probe.exitCode() != 0)
            GTEST_SKIP() << "this machine gives no network namespace of its own: "
                         << probe.readAllStandardError().toStdString();
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(inside), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QStringLiteral("unshare"),
                    {QStringLiteral("--net"), QStringLiteral("--"), QCoreApplication::applicationFilePath(),
                     QStringLiteral("--gtest_filter=UpdateCheckWithoutNetwork.SaysThereIsNoConnection")});
        ASSERT_TRUE(child.waitForFinished(120'000));
        const QString output = QString::fromUtf8(child.readAll());
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
        return;
    }

    ASSERT_FALSE(UpdateCheckFailure::hasNetworkConnection());
    QuaroUpdater updater(QStringLiteral("tarvo"),
                         QUrl(QStringLiteral("https://updates.quaro.example/appcast")), std::nullopt, false,
                         QuaroUpdateLaunchCheckPolicy::checkOnce);
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return updater.canCheckForUpdates(); }));
    updater.checkForUpdates(); // as "Check for Updates…" does
    QMessageBox* box = shownBox(QStringLiteral("QuaroUpdateCheckFailed"));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("Could not check for updates"));
    EXPECT_EQ(box->informativeText(),
              QStringLiteral("There is no network connection. Connect to the internet and try again."));
    EXPECT_EQ(updater.updateCheckState(), QuaroUpdateCheckState::failed(box->informativeText()));
    box->close();
}

} // namespace
} // namespace quaro
