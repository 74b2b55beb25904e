// The hand-off of photos to the studio application as the user meets it: finding the studio,
// one request per hand-off, the launch queue that folds a burst into two launches, and the
// feedback that follows. The studio is a desktop entry in the test's own XDG tree; launches go
// to a launcher whose completions the test releases.

#include "Platform/FakeSettingsPortal.h"
#include "State/AppState.h"
#include "State/StudioApplication.h"
#include "State/StudioLocator.h"
#include "support/AppStateHarness.h"
#include "support/TestSupport.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <csignal>

namespace tarvo {
namespace {

using Action = StudioLaunchAction;
using Protocol = StudioHandoffProtocol;

PendingStudioHandoffLaunch launchOf(std::uint64_t generation, int count = 1,
                                    Protocol protocol = Protocol::inboxV2)
{
    return {QStringLiteral("/apps/com.quaro.photo.desktop"), count, generation, protocol};
}

TEST(StudioLaunchReducer, RunsOneLaunchAtATimeAndReportsOnlyTheNewest)
{
    StudioLaunchReducer queue;
    EXPECT_EQ(queue.beginGeneration(), 1u);
    EXPECT_EQ(queue.enqueue(launchOf(1, 4)), Action::open(launchOf(1, 4)));
    EXPECT_EQ(queue.complete(7, true), Action::nothing()) << "not the launch in flight";
    EXPECT_EQ(queue.complete(1, true), Action::report(4, true, true));
    EXPECT_EQ(queue, (StudioLaunchReducer{1, std::nullopt, std::nullopt}));

    // A burst: the second waits and the third replaces it; only the third is launched and reported.
    for (std::uint64_t g = 2; g <= 4; ++g)
        queue.beginGeneration();
    EXPECT_EQ(queue.enqueue(launchOf(2)), Action::open(launchOf(2)));
    EXPECT_EQ(queue.enqueue(launchOf(3)), Action::nothing());
    EXPECT_EQ(queue.enqueue(launchOf(4, 3, Protocol::legacy)), Action::nothing());
    EXPECT_EQ(queue.pending, launchOf(4, 3, Protocol::legacy));
    EXPECT_EQ(queue.complete(2, false), Action::open(launchOf(4, 3, Protocol::legacy)));
    EXPECT_EQ(queue.complete(4, true), Action::report(3, true, false)) << "legacy is never woken";

    // A failed launch is reported without a wake.
    queue.beginGeneration();
    queue.enqueue(launchOf(5, 2));
    EXPECT_EQ(queue.complete(5, false), Action::report(2, false, false));

    // A newer attempt that launched nothing keeps its own feedback: no report for the older launch.
    queue.beginGeneration();
    queue.enqueue(launchOf(6));
    queue.beginGeneration();
    EXPECT_EQ(queue.complete(6, true), Action::nothing());
    EXPECT_EQ(queue, (StudioLaunchReducer{7, std::nullopt, std::nullopt}));
}

TEST(StudioHandoffTexts, SayWhatReachedTheStudio)
{
    struct Case {
        int count;
        bool launched;
        std::optional<QString> text;
    };
    const Case cases[] = {
        {0, true, std::nullopt},
        {1, true, QStringLiteral("1 photo sent to Quaro Photo")},
        {12, true, QStringLiteral("12 photos sent to Quaro Photo")},
        {3, false, QStringLiteral("Quaro Photo not found")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(StudioHandoff::sendMessage(c.count, c.launched), c.text);
    }
    EXPECT_EQ(StudioHandoff::writeFailedMessage(),
              QStringLiteral("Couldn\u2019t hand the photos to Quaro Photo"));
}

TEST(StudioDiscovery, AFoundEntryWinsElseTheFirstCandidateThatExists)
{
    int probes = 0;
    const auto exists = [&probes](const QString& path) {
        ++probes;
        return path == u"/b";
    };
    EXPECT_EQ(StudioLocator::resolveVeskURL([] { return QStringLiteral("/gone/entry.desktop"); },
                                            {"/a", "/b"}, exists),
              "/gone/entry.desktop");
    EXPECT_EQ(probes, 0) << "a found entry is taken without an existence test";
    EXPECT_EQ(StudioLocator::resolveVeskURL([] { return std::nullopt; }, {"/a", "/b"}, exists), "/b");
    EXPECT_EQ(StudioLocator::resolveVeskURL([] { return std::nullopt; }, {"/a"}, exists), std::nullopt);
}

// A studio of the test's own: its desktop entry in the user's applications folder, the system's
// data folders pointing at an empty one, no launches of its own.
class StudioHandoffTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedDataDirs = qgetenv("XDG_DATA_DIRS");
        qputenv("XDG_DATA_DIRS", QFile::encodeName(systemData.path()));
        dataHome = qEnvironmentVariable("XDG_DATA_HOME");
        entry = dataHome + QStringLiteral("/applications/com.quaro.photo.desktop");
        inbox = dataHome + QStringLiteral("/Vesk/handoff-inbox");
        shoot = QDir::homePath() + QStringLiteral("/shoot");
        fresh();
    }
    void TearDown() override { qputenv("XDG_DATA_DIRS", savedDataDirs); }

    // A new state and no studio yet; launches are held for the test to release.
    void fresh()
    {
        QDir(dataHome + QStringLiteral("/applications")).removeRecursively();
        QDir(dataHome + QStringLiteral("/Vesk")).removeRecursively();
        harness = std::make_unique<test::AppStateHarness>(test::AppStateHarness::Options{false, nullptr, {}});
        state = harness->state.get();
        launchedApps.clear();
        completions.clear();
        wakes = 0;
        state->studioHandoff().setServices({
            [this](const QString& app, Protocol, StudioApplication::LaunchDone done) {
                launchedApps << app;
                completions.push_back(std::move(done));
            },
            [this] { ++wakes; },
        });
    }

    void installStudio(const QByteArray& keys = "X-Quaro-Studio-Handoff-Version=2\n",
                       const QByteArray& exec = "quaro-photo %U")
    {
        ASSERT_TRUE(test::writeFile(
            entry, "[Desktop Entry]\nType=Application\nName=Quaro Photo\nExec=" + exec + "\n" + keys));
    }
    QStringList files(int count) const
    {
        QStringList paths;
        for (int i = 0; i < count; ++i)
            paths << shoot + QStringLiteral("/IMG_%1.RAF").arg(i);
        return paths;
    }
    QStringList requests() const { return QDir(inbox).entryList(QDir::Files | QDir::Hidden); }
    // Lets every write finish and its result arrive.
    bool settled(std::uint64_t generation)
    {
        return test::waitUntil([&] {
            const StudioLaunchReducer& queue = state->studioHandoff().launchState();
            return (queue.pending && queue.pending->generation == generation) ||
                   (queue.inFlight && queue.inFlight->generation == generation);
        });
    }
    void release(int launch, bool launched)
    {
        StudioApplication::LaunchDone done = std::move(completions[launch]);
        done(launched);
    }

    QTemporaryDir systemData;
    QByteArray savedDataDirs;
    QString dataHome, entry, inbox, shoot;
    std::unique_ptr<test::AppStateHarness> harness;
    AppState* state = nullptr;
    QStringList launchedApps;
    std::vector<StudioApplication::LaunchDone> completions;
    int wakes = 0;
};

TEST_F(StudioHandoffTest, TheStudiosEntryIsFoundInTheDataFoldersUnlessHidden)
{
    EXPECT_EQ(StudioLocator::veskURL(), std::nullopt);
    EXPECT_FALSE(StudioLocator::veskAvailable());
    const QString systemEntry = systemData.filePath("applications/com.quaro.photo.desktop");
    ASSERT_TRUE(test::writeFile(systemEntry, "[Desktop Entry]\nExec=quaro-photo\n"));
    EXPECT_EQ(StudioLocator::veskURL(), systemEntry);
    installStudio("Hidden=true\n");
    EXPECT_EQ(StudioLocator::veskURL(), std::nullopt) << "the user's hidden entry removes the system's";
    QFile::remove(entry);
    QFile::remove(systemEntry);

    const QString program = QDir::homePath() + QStringLiteral("/.local/bin/quaro-photo");
    ASSERT_TRUE(test::writeFile(program, "#!/bin/sh\n"));
    EXPECT_EQ(StudioLocator::veskURL(), program);
    state->refreshVeskAvailability();
    EXPECT_TRUE(state->veskAvailableCached());
    QFile::remove(program);
}

TEST_F(StudioHandoffTest, ThreeRapidHandOffsLaunchTwiceAndReportTheThirdsCount)
{
    installStudio();
    state->studioHandoff().send(files(1), std::nullopt);
    state->studioHandoff().send(files(2), std::nullopt);
    state->studioHandoff().send(files(3), std::nullopt);
    ASSERT_TRUE(settled(3));
    EXPECT_EQ(requests().size(), 3) << "every request is written";
    EXPECT_EQ(launchedApps, QStringList{entry});
    EXPECT_EQ(wakes, 3) << "one wake after each written request";
    EXPECT_FALSE(state->studioFeedback());

    release(0, true);
    EXPECT_EQ(launchedApps.size(), 2) << "the third request's launch starts at once";
    EXPECT_EQ(state->studioHandoff().launchState().inFlight->generation, 3u);
    EXPECT_FALSE(state->studioFeedback()) << "no report for the first launch";
    release(1, true);
    ASSERT_TRUE(state->studioFeedback());
    EXPECT_EQ(state->studioFeedback()->message, QStringLiteral("3 photos sent to Quaro Photo"));
    EXPECT_TRUE(state->studioFeedback()->ok);
    EXPECT_EQ(wakes, 4) << "and once more after the reported launch";
    EXPECT_EQ(launchedApps.size(), 2);
}

TEST_F(StudioHandoffTest, EachOutcomeGetsItsTextAndItsWakes)
{
    struct Case {
        const char* name;
        QByteArray keys;
        int count;
        bool launched;
        QString message;
        int wakes;
    };
    const QList<Case> cases{
        {"inbox, one photo", "X-Quaro-Studio-Handoff-Version=2\n", 1, true, "1 photo sent to Quaro Photo", 2},
        {"inbox, launch failed", "X-Quaro-Studio-Handoff-Version=2\n", 2, false, "Quaro Photo not found", 1},
        {"legacy", "", 2, true, "2 photos sent to Quaro Photo", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        installStudio(c.keys);
        state->studioHandoff().send(files(c.count), std::nullopt);
        ASSERT_TRUE(settled(1));
        release(0, c.launched);
        ASSERT_TRUE(state->studioFeedback());
        EXPECT_EQ(state->studioFeedback()->message, c.message);
        EXPECT_EQ(state->studioFeedback()->ok, c.launched);
        EXPECT_EQ(wakes, c.wakes);
        EXPECT_EQ(QFile::exists(dataHome + "/Vesk/handoff.json"), c.keys.isEmpty());
    }
}

TEST_F(StudioHandoffTest, AMissingStudioIsReportedAtOnceAndOutlastsAnEarlierLaunch)
{
    installStudio();
    state->studioHandoff().send(files(1), std::nullopt);
    ASSERT_TRUE(settled(1));
    QFile::remove(entry);
    state->studioHandoff().send(files(2), std::nullopt);
    ASSERT_TRUE(state->studioFeedback()) << "at once, before any launch completes";
    const StudioFeedback missing = *state->studioFeedback();
    EXPECT_EQ(missing.message, QStringLiteral("Quaro Photo not found"));
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(requests().size(), 1) << "nothing written for the missing studio";

    release(0, true);
    EXPECT_EQ(state->studioFeedback(), missing) << "the earlier launch completes without a toast";
    state->studioHandoff().send({}, std::nullopt);
    EXPECT_EQ(state->studioHandoff().launchState().generation, 2u) << "an empty hand-off uses no generation";
    EXPECT_EQ(state->studioFeedback(), missing);
}

TEST_F(StudioHandoffTest, AFailedWriteSaysSoAndLaunchesNothing)
{
    installStudio();
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QFile::link(elsewhere.path(), dataHome + QStringLiteral("/Vesk")));
    state->studioHandoff().send(files(2), std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return state->studioFeedback().has_value(); }));
    EXPECT_EQ(state->studioFeedback()->message,
              QStringLiteral("Couldn\u2019t hand the photos to Quaro Photo"));
    EXPECT_FALSE(state->studioFeedback()->ok);
    EXPECT_TRUE(launchedApps.isEmpty());
    EXPECT_EQ(wakes, 0);
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
    QFile::remove(dataHome + QStringLiteral("/Vesk"));
}

TEST_F(StudioHandoffTest, TheShownPhotosGoWithoutErrorsAndSelectAKeptOne)
{
    installStudio();
    QList<Asset> assets;
    for (const char* name : {"a.raf", "b.raf", "c.raf"})
        assets << test::photo(shoot, QString::fromUtf8(name));
    assets[1].status = AssetStatus::error;
    state->showPhotos(assets, shoot);
    state->studioHandoff().editShownInStudio(
        assets[1].id); // the photo in error is not among those handed over
    ASSERT_TRUE(settled(1));
    ASSERT_EQ(requests().size(), 1);
    QFile file(inbox + u'/' + requests().first());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject request = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(request.value("files").toArray(), QJsonArray::fromStringList({assets[0].url, assets[2].url}));
    EXPECT_EQ(request.value("select").toString(), assets[0].url);
    EXPECT_EQ(request.value("sequence").toInt(), 1);
}

TEST_F(StudioHandoffTest, AStubStudioReceivesTheHandOffEndToEnd)
{
    // The studio: a script that copies the requests it finds and counts its arguments.
    state->studioHandoff().setServices(StudioHandoff::Services{});
    QTemporaryDir studio;
    const QString received = studio.filePath("received.json");
    const QString script = studio.filePath("quaro photo");
    ASSERT_TRUE(test::writeFile(
        script, "#!/bin/sh\necho $# > '" + QFile::encodeName(studio.filePath("argc")) + "'\ncat '" +
                    QFile::encodeName(inbox) + "'/request-*.json > '" + QFile::encodeName(received) +
                    ".tmp' && mv '" + QFile::encodeName(received) + ".tmp' '" + QFile::encodeName(received) +
                    "'\n"));
    ASSERT_TRUE(QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    installStudio("X-Quaro-Studio-Handoff-Version=2\n", '"' + QFile::encodeName(script) + "\" %F");
    state->studioHandoff().send(files(2), files(2)[1]);
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(received); }, 15000));
    QFile file(received);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject request = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(request.value("files").toArray(), QJsonArray::fromStringList(files(2)));
    EXPECT_EQ(request.value("select").toString(), files(2)[1]);
    QFile argc(studio.filePath("argc"));
    ASSERT_TRUE(argc.open(QIODevice::ReadOnly));
    EXPECT_EQ(argc.readAll().trimmed(), "0") << "the field code is dropped";
    ASSERT_TRUE(test::waitUntil([&] { return state->studioFeedback().has_value(); }));
    EXPECT_EQ(state->studioFeedback()->message, QStringLiteral("2 photos sent to Quaro Photo"));
    EXPECT_TRUE(state->studioFeedback()->ok);
}

// Whether the process `pid` has ended: gone, or a zombie nobody has reaped yet.
bool processEnded(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 1).simplified().startsWith('Z');
}

// A studio started from its Exec line takes a moment to set itself up and cannot turn a second copy
// away before it has: a hand-off half a second after the first reaches the copy that runs instead
// of starting another, and both requests reach it. Once that copy has ended, a hand-off starts the
// studio again.
TEST_F(StudioHandoffTest, HandOffsInARowReachTheOneStudioStartedFromItsExecLine)
{
    state->studioHandoff().setServices(StudioHandoff::Services{});
    QTemporaryDir studio;
    const QByteArray starts = QFile::encodeName(studio.filePath("starts"));
    const QString received = studio.filePath("received");
    ASSERT_TRUE(QDir().mkpath(received));
    // Notes each start, then takes the requests it finds in the inbox until it has two; never for
    // longer than half a minute.
    const QString script = studio.filePath("quaro-photo");
    const QByteArray take = QFile::encodeName(received);
    ASSERT_TRUE(test::writeFile(script, "#!/bin/sh\necho $$ >> '" + starts +
                                            "'\ni=0\nwhile [ $i -lt 300 ]; do\n"
                                            "  for f in '" +
                                            QFile::encodeName(inbox) +
                                            "'/request-*.json; do\n"
                                            "    [ -e \"$f\" ] && cp \"$f\" '" +
                                            take +
                                            "'/\n"
                                            "  done\n"
                                            "  [ $(ls '" +
                                            take +
                                            "' | wc -l) -ge 2 ] && exit 0\n"
                                            "  sleep 0.1\n"
                                            "  i=$((i+1))\n"
                                            "done\n"));
    ASSERT_TRUE(QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    installStudio("X-Quaro-Studio-Handoff-Version=2\n", '"' + QFile::encodeName(script) + "\" %F");
    const auto startedStudios = [&] {
        QList<pid_t> pids;
        QFile file(QFile::decodeName(starts));
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& line : file.readAll().split('\n'))
                if (const int pid = line.toInt(); pid > 0)
                    pids << pid;
        return pids;
    };
    const auto stopStudios = qScopeGuard([&] {
        for (const pid_t pid : startedStudios())
            ::kill(pid, SIGTERM);
    });
    const auto feedback = [&](const QString& message) {
        return test::waitUntil(
            [&] { return state->studioFeedback() && state->studioFeedback()->message == message; }, 15'000);
    };

    QElapsedTimer sinceFirst;
    sinceFirst.start();
    state->studioHandoff().send(files(1), std::nullopt);
    ASSERT_TRUE(feedback(QStringLiteral("1 photo sent to Quaro Photo")));
    ASSERT_TRUE(test::waitUntil([&] { return startedStudios().size() == 1; }, 15'000));
    ASSERT_TRUE(test::waitUntil([&] { return sinceFirst.elapsed() >= 500; }));
    state->studioHandoff().send(files(2), std::nullopt);
    EXPECT_TRUE(feedback(QStringLiteral("2 photos sent to Quaro Photo")));
    const qint64 secondDone = sinceFirst.elapsed();
    EXPECT_TRUE(state->studioFeedback()->ok);
    ASSERT_TRUE(test::waitUntil([&] { return QDir(received).entryList(QDir::Files).size() == 2; }, 15'000))
        << "both requests reach the studio";
    EXPECT_EQ(QDir(received).entryList(QDir::Files), requests());
    EXPECT_FALSE(test::waitUntil([&] { return startedStudios().size() > 1; }, 1000))
        << "started " << startedStudios().size() << " times; the second hand-off was done " << secondDone
        << " ms after the first began";

    // The studio took both and ended: the next hand-off starts it again.
    ASSERT_TRUE(test::waitUntil([&] { return processEnded(startedStudios().value(0)); }, 15'000));
    state->studioHandoff().send(files(3), std::nullopt);
    EXPECT_TRUE(feedback(QStringLiteral("3 photos sent to Quaro Photo")));
    ASSERT_TRUE(test::waitUntil([&] { return startedStudios().size() == 2; }, 15'000));
    EXPECT_TRUE(test::waitUntil([&] { return processEnded(startedStudios().value(1)); }, 15'000))
        << "it finds its requests taken already and ends";
}

// A studio of the legacy protocol reads its one hand-off file only when it is started. Started from
// its Exec line, it is not started again while it settles; hand-offs in that time reach it once it
// has, by one more start (which a single-instance studio forwards to the copy that runs) that reads
// the newest request, and no toast says sent for a request that no start read.
TEST_F(StudioHandoffTest, ALegacyStudioStartedFromItsExecLineHearsTheNewestHandOff)
{
    state->studioHandoff().setServices(StudioHandoff::Services{});
    QTemporaryDir studio;
    const QByteArray starts = QFile::encodeName(studio.filePath("starts"));
    // Each start notes its process, when it began (the system's uptime in seconds) and the
    // sequence of the request it read. The first start holds the lock and stays; a later one finds
    // it held and ends, as a single-instance studio does once it has forwarded its request.
    const QString script = studio.filePath("quaro-photo");
    ASSERT_TRUE(test::writeFile(
        script, "#!/bin/sh\nsequence=$(sed -n 's/.*\"sequence\":\\([0-9]*\\).*/\\1/p' '" +
                    QFile::encodeName(dataHome) +
                    "/Vesk/handoff.json')\necho \"$$ $(cut -d' ' -f1 /proc/uptime) $sequence\" >> '" +
                    starts + "'\nmkdir '" + QFile::encodeName(studio.filePath("lock")) +
                    "' 2>/dev/null || exit 0\nexec sleep 60\n"));
    ASSERT_TRUE(QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    installStudio("", '"' + QFile::encodeName(script) + "\" %F");
    struct Start {
        pid_t pid;
        double at;
        int sequence;
    };
    const auto studioStarts = [&] {
        QList<Start> noted;
        QFile file(QFile::decodeName(starts));
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& line : file.readAll().split('\n'))
                if (const QList<QByteArray> fields = line.split(' '); fields.size() == 3)
                    noted.append({fields[0].toInt(), fields[1].toDouble(), fields[2].toInt()});
        return noted;
    };
    const auto stopStudios = qScopeGuard([&] {
        for (const Start& start : studioStarts())
            ::kill(start.pid, SIGTERM);
    });
    QStringList toasts;
    QObject::connect(state, &AppState::studioFeedbackChanged, state,
                     [&] { toasts << state->studioFeedback()->message; });

    // Three hand-offs half a second apart and one four seconds later, each of its own size.
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    const std::pair<int, int> handoffs[] = {{1, 0}, {2, 500}, {3, 1000}, {4, 5000}}; // photos, ms
    for (const auto& [count, at] : handoffs) {
        ASSERT_TRUE(test::waitUntil([&] { return sinceFirst.elapsed() >= at; }, 10'000));
        state->studioHandoff().send(files(count), std::nullopt);
    }
    ASSERT_TRUE(test::waitUntil(
        [&] { return toasts.contains(QStringLiteral("4 photos sent to Quaro Photo")); }, 30'000))
        << toasts.join(u", ").toStdString();
    EXPECT_FALSE(test::waitUntil([&] { return studioStarts().size() > 2; }, 1000));
    const QList<Start> noted = studioStarts();
    ASSERT_EQ(noted.size(), 2) << "started for the first request and once more after settling";
    EXPECT_EQ(noted[0].sequence, 1);
    EXPECT_EQ(noted[1].sequence, 4) << "the newest request reaches the studio";
    EXPECT_GE(noted[1].at - noted[0].at, 9.0) << "not started twice within the settling window";
    // Request N holds N photos. The first start's toast may be left out when the next request comes
    // before that start is confirmed (a slow start on a loaded machine); none may name a request
    // that no start read.
    QStringList read;
    for (const Start& start : noted)
        read << (start.sequence == 1 ? QStringLiteral("1 photo sent to Quaro Photo")
                                     : QStringLiteral("%1 photos sent to Quaro Photo").arg(start.sequence));
    EXPECT_EQ(toasts.last(), QStringLiteral("4 photos sent to Quaro Photo"));
    for (const QString& toast : toasts)
        EXPECT_TRUE(read.contains(toast)) << "a toast for a request no start read: " << toast.toStdString();
    EXPECT_LE(toasts.size(), 2) << toasts.join(u", ").toStdString();
    EXPECT_TRUE(state->studioFeedback()->ok);
}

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
    const auto stubProcesses = [&] {
        QList<pid_t> pids;
        QFile file(activations);
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& line : file.readAll().split('\n'))
                if (const int pid = line.toInt(); pid > 0)
                    pids << pid;
        return pids;
    };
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

#include "StudioHandoffTest.moc"
