// The update check against a local HTTPS server: the channels it reads, what it says when nothing
// is newer or the feed cannot be had, the feed's size cap, cancelling it, and that nothing is ever
// sent in the clear or to a server the system does not trust.

#include "QuaroUpdateEngineFixture.h"

namespace quaro {
namespace {

using test::L10nKey;
using test::QuaroUpdateEngineTest;
using test::runningAppImage;
using test::ScriptedDriver;
using test::shownBox;
using test::State;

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
