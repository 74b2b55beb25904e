// The hand-off to a studio started from its desktop entry's Exec line, as a real program: a stub
// studio receives the request end to end; one that takes a moment to set itself up gets the
// hand-offs made meanwhile without a second copy; and one of the legacy protocol, which reads its
// one hand-off file only when started, hears the newest.

#include "StudioHandoffFixture.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>

#include <csignal>

namespace tarvo {
namespace {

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
    const auto startedStudios = [&] { return notedProcesses(QFile::decodeName(starts)); };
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

} // namespace
} // namespace tarvo
