#include "State/StudioApplication.h"

#include "Platform/DesktopEntry.h"
#include "Store/StudioLink.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QVariantMap>

namespace tarvo::StudioApplication {

namespace {

const QString objectPath = QStringLiteral("/com/quaro/photo");

QString desktopFileName()
{
    return QString::fromLatin1(identifier) + QStringLiteral(".desktop");
}

bool isDesktopEntry(const QString& appURL)
{
    return appURL.endsWith(QStringLiteral(".desktop"));
}

// `done` on a later turn, so a launch never completes inside the call that started it.
void finishLater(LaunchDone done, bool launched)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [done = std::move(done), launched] { done(launched); },
        Qt::QueuedConnection);
}

// How long a studio started from its command line counts as still taking the hand-off it was
// started for: it may not yet be able to turn a second copy away, so it is not started again in
// that time. A studio that reads an inbox finds a newer request there; one of the legacy protocol
// reads its hand-off file only when it is started, so its next start waits until it has settled.
// Long enough for a slow start, and for the next request's write on a busy disk.
constexpr int settlingMs = 10'000;

// How often a launch that waits for a studio to settle looks whether it has ended early.
constexpr int settlingPollMs = 100;

// A studio process started from a command line: its id and the kernel's start time of that id,
// which tells it from a later process given the same id.
struct StartedStudio {
    qint64 pid = 0;
    QByteArray startTime;
    QDeadlineTimer settling;
};

// The studios started and still settling, by the entry or program they were started for. GUI
// thread only, as every launch is.
QHash<QString, StartedStudio>& settlingStudios()
{
    static QHash<QString, StartedStudio> studios;
    return studios;
}

// The legacy hand-off file as it was when the studio was last started from its command line for
// it, by the entry or program started: the request that start read. GUI thread only.
QHash<QString, QByteArray>& legacyRequestsRead()
{
    static QHash<QString, QByteArray> requests;
    return requests;
}

// The start time the kernel gives the running (not ended) process `pid`; empty when there is none.
QByteArray processStartTime(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    // "pid (name) state ppid ..."; the name may hold blanks and parentheses, so fields are counted
    // after the last ")": the state first, the start time twentieth.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 1).simplified().split(' ');
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X")
        return {};
    return fields[19];
}

// Whether the studio last started for `appURL` still runs and has not had its time to settle.
bool isSettling(const QString& appURL)
{
    QHash<QString, StartedStudio>& studios = settlingStudios();
    const auto started = studios.constFind(appURL);
    if (started == studios.cend())
        return false;
    if (!started->settling.hasExpired() && processStartTime(started->pid) == started->startTime)
        return true;
    studios.erase(started);
    return false;
}

// The request in the legacy hand-off file, as a studio started now would read it; nothing when it
// cannot be read, which never counts as a request read before.
std::optional<QByteArray> legacyRequest()
{
    QFile file(StudioLink::handoffURL());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// `then` once the studio started for `appURL` has settled or ended.
void afterSettling(const QString& appURL, std::function<void()> then)
{
    auto* poll = new QTimer(QCoreApplication::instance());
    poll->setInterval(settlingPollMs);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, appURL, then = std::move(then)] {
        if (isSettling(appURL))
            return;
        poll->stop();
        poll->deleteLater();
        then();
    });
    poll->start();
}

void startDetached(const QString& appURL, StudioHandoffProtocol protocol, LaunchDone done)
{
    std::optional<QByteArray> request;
    if (protocol == StudioHandoffProtocol::legacy) {
        // Every hand-off replaces the one file, so a start reads the newest request: one that a start
        // read already is not started for again, and a studio that is still settling is started
        // again (which a single-instance studio forwards to the copy that runs) once it has.
        request = legacyRequest();
        if (const auto read = legacyRequestsRead().constFind(appURL);
            request && read != legacyRequestsRead().cend() && *read == *request) {
            finishLater(std::move(done), true);
            return;
        }
        if (isSettling(appURL)) {
            afterSettling(appURL, [appURL, protocol, done = std::move(done)]() mutable {
                startDetached(appURL, protocol, std::move(done));
            });
            return;
        }
    } else if (isSettling(appURL)) {
        finishLater(std::move(done), true);
        return;
    }
    const std::optional<QStringList> command = commandLine(appURL);
    qint64 pid = 0;
    const bool started = command && QProcess::startDetached(command->first(), command->mid(1), {}, &pid);
    if (started && pid > 0)
        if (QByteArray startTime = processStartTime(pid); !startTime.isEmpty())
            settlingStudios().insert(appURL, {pid, std::move(startTime), QDeadlineTimer(settlingMs)});
    if (started && request)
        legacyRequestsRead().insert(appURL, std::move(*request));
    else
        legacyRequestsRead().remove(appURL);
    finishLater(std::move(done), started);
}

// How long a hand-off waits for the studio to answer its activation.
constexpr int activationWaitMs = 500;

enum class Activation {
    started,        // the studio answered, or the bus started it and it has not answered yet
    ended,          // the bus started it and it ended before it took its name
    nothingStarted, // nothing runs: no one has the name and the bus could not start anyone for it
};

Activation activationOutcome(const QDBusError& error)
{
    if (!error.isValid())
        return Activation::started;
    // No answer in time: the studio is starting, or running and slow. Starting it once more from
    // its command line would make a second copy.
    if (error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout ||
        error.type() == QDBusError::TimedOut)
        return Activation::started;
    if (error.name() == u"org.freedesktop.DBus.Error.Spawn.ChildExited" ||
        error.name() == u"org.freedesktop.DBus.Error.Spawn.ChildSignaled")
        return Activation::ended;
    return Activation::nothingStarted;
}

} // namespace

std::optional<QString> desktopEntryLookup()
{
    // Every data folder's "applications", the user's first; the first entry of the name counts.
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
        const QString path = folder + u'/' + desktopFileName();
        if (!QFileInfo(path).isFile())
            continue;
        const std::optional<DesktopEntry> entry = DesktopEntry::read(path);
        if (!entry || entry->flag(QStringLiteral("Hidden")))
            return std::nullopt;
        return path;
    }
    return std::nullopt;
}

QStringList candidatePaths()
{
    return {QDir::homePath() + QStringLiteral("/.local/bin/quaro-photo")};
}

bool pathExists(const QString& path)
{
    return QFileInfo::exists(path);
}

std::optional<QStringList> commandLine(const QString& appURL)
{
    if (!isDesktopEntry(appURL))
        return QStringList{appURL};
    const std::optional<DesktopEntry> entry = DesktopEntry::read(appURL);
    return entry ? entry->execArguments() : std::nullopt;
}

void launch(const QString& appURL, StudioHandoffProtocol protocol, LaunchDone done)
{
    launchOn(appURL, protocol, std::move(done), QDBusConnection::sessionBus());
}

void launchOn(const QString& appURL, StudioHandoffProtocol protocol, LaunchDone done,
              const QDBusConnection& bus)
{
    const std::optional<DesktopEntry> entry =
        isDesktopEntry(appURL) ? DesktopEntry::read(appURL) : std::optional<DesktopEntry>();
    if (!entry || !entry->flag(QStringLiteral("DBusActivatable")) || !bus.isConnected()) {
        startDetached(appURL, protocol, std::move(done));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(identifier), objectPath,
                                                       QStringLiteral("org.freedesktop.Application"),
                                                       QStringLiteral("Activate"));
    call << QVariantMap();
    // The bus waits for a service it started to take its name before it delivers the call, as long
    // as its own start timeout allows; the user does not wait that long.
    auto* watcher =
        new QDBusPendingCallWatcher(bus.asyncCall(call, activationWaitMs), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [appURL, protocol, done = std::move(done)](QDBusPendingCallWatcher* answered) mutable {
                         answered->deleteLater();
                         switch (activationOutcome(answered->error())) {
                         case Activation::started:
                             done(true);
                             return;
                         case Activation::ended:
                             done(false);
                             return;
                         case Activation::nothingStarted:
                             // The entry's own command line starts it, the one launch of this hand-off.
                             startDetached(appURL, protocol, std::move(done));
                             return;
                         }
                     });
}

void postInboxWake()
{
    postInboxWakeOn(QDBusConnection::sessionBus());
}

void postInboxWakeOn(const QDBusConnection& bus)
{
    if (!bus.isConnected())
        return;
    bus.send(QDBusMessage::createSignal(objectPath, QStringLiteral("com.quaro.photo.Handoff"),
                                        QStringLiteral("InboxChanged")));
}

} // namespace tarvo::StudioApplication
