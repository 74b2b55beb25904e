// The hand-off to a studio that answers on the session bus (a private bus of the test's own): an
// activatable studio is activated and hears the inbox wake, never started a second time; one
// whose bus service starts but never takes its name is started once and toasted promptly.

#include "StudioHandoffFixture.h"

#include "Platform/FakeSettingsPortal.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QVariantMap>

#include <csignal>

namespace tarvo {
namespace {

using Protocol = StudioHandoffProtocol;

// The studio as it answers on the session bus: activated, never started a second time.
class StandInStudio final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    int activations = 0;
public Q_SLOTS:
    void Activate(const QVariantMap&) { ++activations; }
};

// Catches the inbox wake signal.
class WakeListener final : public QObject {
    Q_OBJECT
public:
    int wakes = 0;
public Q_SLOTS:
    void inboxChanged() { ++wakes; }
};

TEST(StudioOnTheBus, AnActivatableStudioIsActivatedAndTheInboxWakeReachesIt)
{
    test::PrivateSessionBus bus;
    if (bus.unavailable())
        GTEST_SKIP() << bus.unavailable()->toStdString();
    QDBusConnection tarvo = bus.connect(QStringLiteral("studio-test-tarvo"));
    QDBusConnection studio = bus.connect(QStringLiteral("studio-test-studio"));
    ASSERT_TRUE(tarvo.isConnected() && studio.isConnected());
    QTemporaryDir dir;
    const QString marker = dir.filePath("started");
    const QString entry = dir.filePath("com.quaro.photo.desktop");
    // Were the Exec line run, it would leave the marker.
    ASSERT_TRUE(test::writeFile(entry, "[Desktop Entry]\nDBusActivatable=true\nExec=touch \"" +
                                           QFile::encodeName(marker) + "\"\n"));

    // Nobody owns the name yet: the Exec line starts the studio.
    std::optional<bool> launched;
    StudioApplication::launchOn(
        entry, Protocol::inboxV2, [&](bool ok) { launched = ok; }, tarvo);
    ASSERT_TRUE(test::waitUntil([&] { return launched.has_value(); }));
    EXPECT_TRUE(*launched);
    EXPECT_TRUE(test::waitUntil([&] { return QFile::exists(marker); }));
    QFile::remove(marker);

    StandInStudio standIn;
    ASSERT_TRUE(
        studio.registerObject(QStringLiteral("/com/quaro/photo"), &standIn, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(studio.registerService(QStringLiteral("com.quaro.photo")));
    launched.reset();
    StudioApplication::launchOn(
        entry, Protocol::inboxV2, [&](bool ok) { launched = ok; }, tarvo);
    ASSERT_TRUE(test::waitUntil([&] { return launched.has_value(); }));
    EXPECT_TRUE(*launched);
    EXPECT_EQ(standIn.activations, 1);
    EXPECT_FALSE(QFile::exists(marker)) << "no second copy started";

    WakeListener listener;
    ASSERT_TRUE(studio.connect(QString(), QStringLiteral("/com/quaro/photo"),
                               QStringLiteral("com.quaro.photo.Handoff"), QStringLiteral("InboxChanged"),
                               &listener, SLOT(inboxChanged())));
    StudioApplication::postInboxWakeOn(tarvo);
    EXPECT_TRUE(test::waitUntil([&] { return listener.wakes == 1; }));
    StudioApplication::postInboxWakeOn(QDBusConnection(QStringLiteral("never-connected"))); // skipped quietly
}

// A studio whose bus service starts but never takes its name: the hand-off starts it once and says
// so promptly, and when the bus gives up on the name later nothing starts it a second time.
TEST_F(StudioHandoffTest, AnActivatedStudioThatNeverTakesItsNameIsStartedOnceAndToastedPromptly)
{
    QTemporaryDir services;
    const QString activations = services.filePath("activations");
    const QString stub = services.filePath("stub-service");
    // Notes its process, then waits without ever taking the name.
    ASSERT_TRUE(test::writeFile(stub, "#!/bin/sh\necho $$ >> '" + QFile::encodeName(activations) +
                                          "'\nexec sleep 120\n"));
    ASSERT_TRUE(QFile::setPermissions(stub, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    ASSERT_TRUE(
        test::writeFile(services.filePath("com.quaro.photo.service"),
                        "[D-BUS Service]\nName=com.quaro.photo\nExec=" + QFile::encodeName(stub) + "\n"));
    test::PrivateSessionBus bus("<servicedir>" + QFile::encodeName(services.path()) +
                                "</servicedir><limit name=\"service_start_timeout\">5000</limit>");
    if (bus.unavailable())
        GTEST_SKIP() << bus.unavailable()->toStdString();
    QDBusConnection tarvo = bus.connect(QStringLiteral("studio-activation-tarvo"));
    ASSERT_TRUE(tarvo.isConnected());
    const QString marker = services.filePath("started-from-exec");
    installStudio("X-Quaro-Studio-Handoff-Version=2\nDBusActivatable=true\n",
                  "touch \"" + QFile::encodeName(marker) + '"');
    // The process ids the service noted, one a start.
    const auto stubProcesses = [&] { return notedProcesses(activations); };
    // Whatever the outcome, the services it started end with the test.
    const auto stopServices = qScopeGuard([&] {
        for (const pid_t pid : stubProcesses())
            ::kill(pid, SIGTERM);
    });

    int launches = 0;
    QElapsedTimer sinceLaunch;
    state->studioHandoff().setServices({
        [&](const QString& app, Protocol protocol, StudioApplication::LaunchDone done) {
            ++launches;
            sinceLaunch.start();
            StudioApplication::launchOn(app, protocol, std::move(done), tarvo);
        },
        [&] { StudioApplication::postInboxWakeOn(tarvo); },
    });
    state->studioHandoff().send(files(1), std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return state->studioFeedback().has_value(); }));
    EXPECT_LE(sinceLaunch.elapsed(), 1000) << "the toast comes promptly";
    EXPECT_EQ(state->studioFeedback()->message, QStringLiteral("1 photo sent to Quaro Photo"));
    EXPECT_TRUE(state->studioFeedback()->ok);
    EXPECT_EQ(launches, 1);
    ASSERT_TRUE(test::waitUntil([&] { return stubProcesses().size() == 1; }))
        << "the bus started the service";

    // A call queued behind the hand-off's on the same connection gets the bus's answer after it:
    // once it is in, the bus has given up on the name for the hand-off too.
    QDBusMessage probe = QDBusMessage::createMethodCall(
        QStringLiteral("com.quaro.photo"), QStringLiteral("/com/quaro/photo"),
        QStringLiteral("org.freedesktop.Application"), QStringLiteral("Activate"));
    probe << QVariantMap();
    QDBusPendingCall late = tarvo.asyncCall(probe, 30'000);
    EXPECT_TRUE(test::waitUntil([&] { return late.isFinished(); }, 20'000));
    EXPECT_TRUE(late.isError());
    EXPECT_FALSE(test::waitUntil([&] { return QFile::exists(marker); }, 1000))
        << "not started a second time from its Exec line";
    EXPECT_EQ(stubProcesses().size(), 1);
}

} // namespace
} // namespace tarvo

#include "StudioBusActivationTest.moc"
