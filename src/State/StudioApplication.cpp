#include "State/StudioApplication.h"

#include "Platform/DesktopEntry.h"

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
// started for: it may not yet be able to turn a second copy away, so a hand-off in that time goes
// to it, through the inbox it reads, instead of starting it again. Long enough for a slow start,
// and for the next request's write on a busy disk.
constexpr int settlingMs = 10'000;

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

void startDetached(const QString& appURL, LaunchDone done)
{
    QHash<QString, StartedStudio>& studios = settlingStudios();
    if (const auto settling = studios.constFind(appURL); settling != studios.cend()) {
        if (!settling->settling.hasExpired() && processStartTime(settling->pid) == settling->startTime) {
            finishLater(std::move(done), true);
            return;
        }
        studios.erase(settling);
    }
    const std::optional<QStringList> command = commandLine(appURL);
    qint64 pid = 0;
    const bool started = command && QProcess::startDetached(command->first(), command->mid(1), {}, &pid);
    if (started && pid > 0)
        if (QByteArray startTime = processStartTime(pid); !startTime.isEmpty())
            studios.insert(appURL, {pid, std::move(startTime), QDeadlineTimer(settlingMs)});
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

void launch(const QString& appURL, LaunchDone done)
{
    launchOn(appURL, std::move(done), QDBusConnection::sessionBus());
}

void launchOn(const QString& appURL, LaunchDone done, const QDBusConnection& bus)
{
    const std::optional<DesktopEntry> entry =
        isDesktopEntry(appURL) ? DesktopEntry::read(appURL) : std::optional<DesktopEntry>();
    if (!entry || !entry->flag(QStringLiteral("DBusActivatable")) || !bus.isConnected()) {
        startDetached(appURL, std::move(done));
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
                     [appURL, done = std::move(done)](QDBusPendingCallWatcher* answered) mutable {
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
                             startDetached(appURL, std::move(done));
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
