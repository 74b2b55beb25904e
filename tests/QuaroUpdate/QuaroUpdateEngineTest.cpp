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
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QMessageBox>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

// Texts in failure messages as text.
static void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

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

    void showCheckingStarted(std::function<void()>) override {}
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

// The AppImage at `path` as the program would find it running from it: the test program's own
// folder stands for the AppImage runtime's mount, since it holds the running program.
UpdateInstallation runningAppImage(const QString& path)
{
    return UpdateInstallation::forAppImage(path, QCoreApplication::applicationDirPath(),
                                           QCoreApplication::applicationFilePath());
}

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
        configuration.installation = runningAppImage(appImage);
        configuration.currentVersion = QStringLiteral("1.0.0");
    }
    void TearDown() override { QuaroUpdaterSession::reset(); }

    void serveFeed(const QUrl& archiveURL, const QByteArray& moreEnclosures = {})
    {
        server.route(QStringLiteral("/functions/v1/appcast"), {200, feed(archiveURL, moreEnclosures), {}});
    }
    // The test feed: release 1.2 on the default channel, a beta on "beta", both with the archive
    // at `archiveURL` (none when it is empty) and `moreEnclosures`; `padding` goes into a comment.
    QByteArray feed(const QUrl& archiveURL, const QByteArray& moreEnclosures = {},
                    const QByteArray& padding = {}) const
    {
        QByteArray enclosure = moreEnclosures;
        if (!archiveURL.isEmpty())
            enclosure.prepend("<enclosure url=\"" + archiveURL.toEncoded() + "\" length=\"" +
                              QByteArray::number(archive.size()) +
                              "\" type=\"application/octet-stream\" "
                              "quaro:signature=\"" +
                              signature.toBase64() + "\"/>");
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!--" + padding +
               "-->"
               "<rss version=\"2.0\" xmlns:quaro=\"https://quaro.app/xmlns/appcast\"><channel>"
               "<title>Quaro Select</title>"
               "<item><title>1.2</title><link>https://quaro.example/select/1.2</link>"
               "<quaro:version>1.2.0</quaro:version><quaro:displayVersion>1.2</quaro:displayVersion>" +
               enclosure +
               "</item>"
               "<item><title>1.3 beta</title><quaro:version>1.3.0-beta.1</quaro:version>"
               "<quaro:channel>beta</quaro:channel>" +
               enclosure + "</item></channel></rss>";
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
    static QWidget* visibleWindow(const QString& name)
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == name && widget->isVisible())
                return widget;
        return nullptr;
    }
    static int visibleMessageBoxes()
    {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            count += qobject_cast<QMessageBox*>(widget) && widget->isVisible();
        return count;
    }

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

// Packs the folders' members with the system's tar, as a release would; "-P" keeps member names
// as they are given, "/" and "../" included, and `transform` renames members on the way in.
QByteArray pack(const QList<std::pair<QString, QStringList>>& members, const QString& transform = {})
{
    QStringList arguments{QStringLiteral("-c"), QStringLiteral("-z"), QStringLiteral("-P"),
                          QStringLiteral("-f"), QStringLiteral("-")};
    if (!transform.isEmpty())
        arguments << QStringLiteral("--transform=") + transform;
    for (const auto& [folder, names] : members)
        arguments << QStringLiteral("-C") << folder << names;
    QProcess tar;
    tar.start(QStringLiteral("tar"), arguments);
    if (!tar.waitForFinished(30'000) || tar.exitCode() != 0)
        return {};
    return tar.readAllStandardOutput();
}

// An install folder of the user's is exchanged whole for the one unpacked from the verified
// archive, keeping its permissions; with a tampered archive nothing is unpacked at all, and when
// tar fails the user reads its cause, not the notes it printed first.
TEST_F(QuaroUpdateEngineTest, AnInstallFolderIsExchangedWholeAfterVerification)
{
    QTemporaryDir home(QDir::homePath() + QStringLiteral("/install-XXXXXX"));
    ASSERT_TRUE(home.isValid());
    const QString prefix = home.filePath(QStringLiteral("Quaro Select"));
    ASSERT_TRUE(tarvo::test::writeFile(prefix + QStringLiteral("/bin/tarvo"), "old program"));
    ASSERT_TRUE(
        tarvo::test::writeFile(prefix + QStringLiteral("/share/old-only.txt"), "gone after the update"));
    const auto mode = [&] {
        struct stat info {};
        return ::lstat(QFile::encodeName(prefix).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
    };
    ASSERT_EQ(::chmod(QFile::encodeName(prefix).constData(), 0755), 0);
    const UpdateInstallation installation = UpdateInstallation::forFolder(prefix);
    ASSERT_EQ(installation.kind, UpdateInstallation::Kind::folder);
    EXPECT_EQ(UpdateInstallation::forFolder(QStringLiteral("/usr")).kind, UpdateInstallation::Kind::system)
        << "nothing outside the home folder";

    // The new release's folder, and the odd members a broken or hostile archive holds.
    QTemporaryDir release;
    ASSERT_TRUE(tarvo::test::writeFile(release.filePath(QStringLiteral("bin/tarvo")), "new program"));
    ASSERT_TRUE(tarvo::test::writeFile(release.filePath(QStringLiteral("share/new.txt")), "new"));
    QTemporaryDir odd;
    ASSERT_TRUE(tarvo::test::writeFile(odd.filePath(QStringLiteral("evil")), "outside"));
    ASSERT_TRUE(tarvo::test::writeFile(odd.filePath(QStringLiteral("bin")), "a file where a folder goes"));
    const QStringList program{QStringLiteral("bin"), QStringLiteral("share")};
    const QByteArray packed = pack({{release.path(), program}});
    ASSERT_FALSE(packed.isEmpty());
    QByteArray tampered = packed;
    tampered[tampered.size() / 2] ^= 1;

    auto readProgram = [&] {
        QFile file(prefix + QStringLiteral("/bin/tarvo"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    auto install = [&](const QString& cause) { return QuaroUpdateL10n::trf(L10nKey::errorInstall, {cause}); };
    struct Case {
        const char* what;
        QByteArray served;
        QByteArray signedBytes;
        std::optional<QString> failure; // nothing: installed
    };
    const QList<Case> cases{
        {"a tampered archive", tampered, packed, QuaroUpdateL10n::tr(L10nKey::errorSignature)},
        {"a member that climbs out",
         pack({{odd.path(), {QStringLiteral("evil")}}, {release.path(), program}},
              QStringLiteral("s,^evil,../evil,")),
         {},
         install(QStringLiteral("tar: ../evil: Member name contains '..'"))},
        {"a member tar cannot write after an absolute one",
         pack({{odd.path(), {QStringLiteral("evil"), QStringLiteral("bin")}},
               {release.path(), {QStringLiteral("bin/tarvo")}}},
              QStringLiteral("s,^evil,/evil,")),
         {},
         install(QStringLiteral("tar: bin/tarvo: Cannot open: Not a directory"))},
        {"the release", packed, packed, std::nullopt},
    };
    const QUrl folderURL = server.url(QStringLiteral("/downloads/Tarvo-1.2.0.tar.gz"));
    configuration.installation = installation;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.served.isEmpty());
        const QByteArray signedBytes = c.signedBytes.isEmpty() ? c.served : c.signedBytes;
        server.route(QStringLiteral("/downloads/Tarvo-1.2.0.tar.gz"), {200, c.served, {}});
        serveFeed(server.url(QStringLiteral("/downloads/Tarvo-1.2.0.AppImage")),
                  QByteArray("<enclosure quaro:installation=\"folder\" url=\"") + folderURL.toEncoded() +
                      "\" length=\"" + QByteArray::number(c.served.size()) + "\" quaro:signature=\"" +
                      sign(signedBytes).toBase64() + "\"/>");
        auto updater = makeUpdater(server.url(QStringLiteral("/functions/v1/appcast")));
        const State state = check(*updater);
        EXPECT_EQ(QDir(home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("Quaro Select")})
            << "no archive or staging folder is left beside it";
        EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("evil"))));
        EXPECT_EQ(mode(), 0755u) << "the folder keeps its permissions";
        if (c.failure) {
            EXPECT_EQ(state, State::failed(*c.failure));
            EXPECT_EQ(driver->errors.value(driver->errors.size() - 1), *c.failure);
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
        QByteArray enclosures; // empty: the signed archive
        QString says;
    };
    const QList<Case> cases{
        {runningAppImage(appImage), true, {}, {}},
        {UpdateInstallation{UpdateInstallation::Kind::system, QStringLiteral("/usr/bin/tarvo")},
         false,
         {},
         {}},
        {runningAppImage(appImage), false, "<enclosure url=\"https://u.example/a\" length=\"10\"/>",
         QuaroUpdateL10n::trf(L10nKey::offerUnsignedArchive, {QStringLiteral("1.2")})},
    };
    for (const Case& c : cases) {
        configuration.userDriver = nullptr; // the standard dialogs
        configuration.installation = c.installation;
        if (c.enclosures.isEmpty())
            serveFeed(server.url(QStringLiteral("/downloads/Tarvo-1.2.0.AppImage")));
        else
            serveFeed({}, c.enclosures);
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
        EXPECT_TRUE(offer->informativeText().contains(c.says)) << offer->informativeText().toStdString();
        EXPECT_FALSE(visibleWindow(QStringLiteral("QuaroUpdateChecking"))) << "the check's progress is gone";
        EXPECT_FALSE(updater->canCheckForUpdates()) << "the session runs while the offer is open";
        offer->reject();
        EXPECT_TRUE(tarvo::test::waitUntil([&] { return updater->canCheckForUpdates(); }));
        EXPECT_EQ(programText(), QStringLiteral("the old program"));
    }
}

// What stays as it was when an update is not installed: the file's inode, bytes and mode.
struct FileState {
    ino_t inode = 0;
    mode_t mode = 0;
    QByteArray bytes;
    bool operator==(const FileState&) const = default;
};

void PrintTo(const FileState& state, std::ostream* out)
{
    *out << "inode " << state.inode << " mode " << std::oct << state.mode << std::dec << " \""
         << state.bytes.left(40).toStdString() << '"';
}

FileState fileState(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    QFile file(path);
    return {info.st_ino, info.st_mode, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray()};
}

// AppImage runtimes export APPIMAGE and APPDIR to every program they start: only the image this
// program runs from is replaced, and any other file they name stays exactly as it was.
TEST_F(QuaroUpdateEngineTest, OnlyTheAppImageThisProgramRunsFromIsReplaced)
{
    const QString runtimeMount = QCoreApplication::applicationDirPath(); // holds the running program
    QTemporaryDir otherMount;                                            // another AppImage's
    ASSERT_TRUE(
        tarvo::test::writeFile(otherMount.filePath(QStringLiteral("usr/bin/other")), "other program"));
    const QString victim = folder.filePath(QStringLiteral("victim.txt"));
    ASSERT_TRUE(tarvo::test::writeFile(victim, "the user's notes"));
    ASSERT_TRUE(QFile::setPermissions(victim, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    const QString link = folder.filePath(QStringLiteral("Link.AppImage"));
    ASSERT_TRUE(QFile::link(appImage, link));
    struct Case {
        const char* what;
        QString appImage;
        QString appDir;
        bool replaced;
    };
    QList<Case> cases{
        {"a file of the user's, no runtime", victim, {}, false},
        {"a file of the user's, another program's runtime", victim, otherMount.path(), false},
        {"the running image through a link", link, runtimeMount, false},
    };
    QString foreign;
    if (::geteuid() == 0) {
        foreign = folder.filePath(QStringLiteral("Foreign.AppImage"));
        ASSERT_TRUE(tarvo::test::writeFile(foreign, "someone else's program"));
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        cases.append({"a file of another user", foreign, runtimeMount, false});
    }
    cases.append({"the running image", appImage, runtimeMount, true});

    const QByteArray savedImage = qgetenv("APPIMAGE");
    const QByteArray savedDir = qgetenv("APPDIR");
    configuration.installation.reset(); // found out as the program would
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qputenv("APPIMAGE", QFile::encodeName(c.appImage));
        if (c.appDir.isEmpty())
            qunsetenv("APPDIR");
        else
            qputenv("APPDIR", QFile::encodeName(c.appDir));
        const FileState named = fileState(c.appImage);
        const FileState image = fileState(appImage);
        const qsizetype offers = driver->offers.size();
        auto updater = makeUpdater(server.url(QStringLiteral("/functions/v1/appcast")));
        EXPECT_EQ(check(*updater), State::updateAvailable());
        ASSERT_EQ(driver->offers.size(), offers + 1);
        const QuaroUpdateOffer& offer = driver->offers.last();
        if (c.replaced) {
            EXPECT_EQ(offer.installation, (UpdateInstallation{UpdateInstallation::Kind::appImage, appImage}));
            EXPECT_EQ(programText().toUtf8(), archive);
        } else {
            EXPECT_EQ(offer.installation.kind, UpdateInstallation::Kind::system);
            EXPECT_EQ(offer.obstacle, QuaroUpdateOffer::Obstacle::notReplaceable);
            EXPECT_TRUE(QuaroStandardUserDriver::notInstallableText(offer).contains(
                QStringLiteral("https://quaro.example/select/1.2")))
                << "the link to the release";
            EXPECT_EQ(fileState(c.appImage), named);
            EXPECT_EQ(fileState(appImage), image);
        }
        QStringList expected{QStringLiteral("Link.AppImage"), QStringLiteral("Tarvo.AppImage"),
                             QStringLiteral("victim.txt")};
        if (!foreign.isEmpty())
            expected.prepend(QStringLiteral("Foreign.AppImage"));
        EXPECT_EQ(folderEntries(), expected) << "no temporary file is left";
    }
    EXPECT_EQ(driver->installed.size(), 1);
    qputenv("APPIMAGE", savedImage);
    qputenv("APPDIR", savedDir);
    if (savedImage.isNull())
        qunsetenv("APPIMAGE");
    if (savedDir.isNull())
        qunsetenv("APPDIR");
}

// A feed past the cap is refused as soon as its size is known or its bytes pass the cap: neither
// an announced 6 MB nor a stream of 64 MB is read whole, let alone parsed.
TEST_F(QuaroUpdateEngineTest, AFeedPastTheSizeCapIsRefusedBeforeItIsParsed)
{
    const QString tooLarge =
        QuaroUpdateL10n::trf(L10nKey::errorFeedTooLarge, {QLocale().formattedDataSize(4 * 1024 * 1024, 0)});
    const QUrl archiveURL = server.url(QStringLiteral("/downloads/Tarvo-1.2.0.AppImage"));
    struct Case {
        const char* what;
        QString path;
        test::TestUpdateServer::Response response;
    };
    const QList<Case> cases{
        // A valid feed offering 1.2 behind a long comment: parsed, it would be offered.
        {"6 MB at once with its length",
         QStringLiteral("/fast"),
         {200, feed(archiveURL, {}, QByteArray(6 * 1024 * 1024, 'x')), {}}},
        {"64 MB streamed without a length",
         QStringLiteral("/stream"),
         {200, QByteArray(64 * 1024, 'x'), {}, 1024, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.route(c.path, c.response);
        auto updater = makeUpdater(server.url(c.path));
        EXPECT_EQ(check(*updater), State::failed(tooLarge));
        EXPECT_EQ(driver->checkFailures.value(driver->checkFailures.size() - 1), tooLarge);
        EXPECT_TRUE(driver->offers.isEmpty());
    }
    // What the kernel buffers between the two ends varies by machine; the rest was never sent.
    EXPECT_LT(server.bodyBytesSent(QStringLiteral("/stream")), 64 * 1024 * 1024) << "the stream was cut off";
}

// A newer release whose downloads are all unusable here is still a newer release: the user is told
// it exists, why it cannot be installed here and where to get it.
TEST_F(QuaroUpdateEngineTest, ANewerReleaseThatCannotBeInstalledHereSaysWhy)
{
    using Obstacle = QuaroUpdateOffer::Obstacle;
    const QByteArray signedBytes = "quaro:signature=\"" + signature.toBase64() + "\"";
    const QString getFrom = u' ' + QuaroUpdateL10n::trf(L10nKey::offerGetFrom,
                                                        {QStringLiteral("https://quaro.example/select/1.2")});
    struct Case {
        const char* what;
        QByteArray enclosures;
        Obstacle obstacle;
        L10nKey reason;
    };
    const QList<Case> cases{
        {"no signature", "<enclosure url=\"https://u.example/a\" length=\"10\"/>", Obstacle::unsignedArchive,
         L10nKey::offerUnsignedArchive},
        {"unknown kinds only",
         "<enclosure quaro:installation=\"deb\" url=\"https://u.example/a.deb\" " + signedBytes +
             "/><enclosure quaro:installation=\"snap\" url=\"https://u.example/a.snap\" " + signedBytes +
             "/>",
         Obstacle::noArchive, L10nKey::offerNoArchive},
        {"no address", "<enclosure url=\"downloads/a\" " + signedBytes + "/>", Obstacle::invalidArchive,
         L10nKey::offerInvalidArchive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        serveFeed({}, c.enclosures);
        auto updater = makeUpdater(server.url(QStringLiteral("/functions/v1/appcast")));
        EXPECT_EQ(check(*updater), State::updateAvailable()) << "not up to date";
        EXPECT_EQ(driver->upToDate, 0);
        ASSERT_FALSE(driver->offers.isEmpty());
        const QuaroUpdateOffer& offer = driver->offers.last();
        EXPECT_EQ(offer.obstacle, c.obstacle);
        EXPECT_EQ(QuaroStandardUserDriver::notInstallableText(offer),
                  QuaroUpdateL10n::trf(c.reason, {QStringLiteral("1.2")}) + getFrom);
        EXPECT_EQ(programText(), QStringLiteral("the old program"));
    }
    EXPECT_EQ(server.requests().size(), cases.size()) << "nothing downloaded";
}

// A server that accepts and never answers: the check the user asked for shows its progress at
// once and stops when they cancel it; the launch check stays out of sight.
TEST_F(QuaroUpdateEngineTest, AUserCheckShowsItsProgressAtOnceAndCanBeCancelled)
{
    test::SilentServer hung;
    configuration.userDriver = nullptr; // the standard dialogs
    const QUrl feed = hung.url(QStringLiteral("/functions/v1/appcast"));
    {
        auto launch = makeUpdater(feed);
        QFuture<QuaroUpdateLaunchCheckOutcome> outcome = launch->checkForUpdatesAtLaunch();
        ASSERT_TRUE(tarvo::test::waitUntil([&] { return outcome.isFinished() && hung.connections() == 1; }));
        EXPECT_EQ(outcome.result(), QuaroUpdateLaunchCheckOutcome::started);
        EXPECT_FALSE(visibleWindow(QStringLiteral("QuaroUpdateChecking")));
        EXPECT_FALSE(launch->canCheckForUpdates()) << "it runs, out of sight";
    }
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return hung.open() == 0; }));

    const int boxes = visibleMessageBoxes();
    auto updater = makeUpdater(feed);
    QElapsedTimer clock;
    clock.start();
    updater->checkForUpdates();
    QProgressDialog* progress = nullptr;
    ASSERT_TRUE(tarvo::test::waitUntil(
        [&] {
            return (progress =
                        qobject_cast<QProgressDialog*>(visibleWindow(QStringLiteral("QuaroUpdateChecking"))));
        },
        500));
    EXPECT_LE(clock.elapsed(), 500);
    EXPECT_EQ(progress->labelText(), QuaroUpdateL10n::tr(L10nKey::checking));
    EXPECT_EQ(updater->updateCheckState(), State::checking());
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return hung.connections() == 2; }));

    auto* cancel = progress->findChild<QPushButton*>();
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->text(), QuaroUpdateL10n::tr(L10nKey::cancel));
    cancel->click();
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return updater->canCheckForUpdates(); }));
    EXPECT_EQ(updater->updateCheckState(), State::failed(QuaroUpdateL10n::tr(L10nKey::errorCancelled)));
    EXPECT_TRUE(tarvo::test::waitUntil([&] { return hung.open() == 0; })) << "the connection is closed";
    EXPECT_FALSE(visibleWindow(QStringLiteral("QuaroUpdateChecking")));
    EXPECT_EQ(visibleMessageBoxes(), boxes) << "a cancelled check says nothing more";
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
