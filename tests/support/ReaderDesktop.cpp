/*
 * Builds a private desktop step by step and runs Python helpers on it that hear and act on
 * accessible elements. start() comes first: it finds the interpreter, the session bus and the
 * display name from which the later processes get their environment. startListener() then creates
 * the object that listener() hands out, while launchApp() and act() put the application and single
 * actions on the same desktop. Events flow from the listening process's output through a byte
 * buffer into one growing list, so the list's size at a given moment is the index from which
 * waitFor() and heardSince() find what came after it.
 */
#include "support/ReaderDesktop.h"

#include "support/TestSupport.h"

#include <QDBusConnectionInterface>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <algorithm>

namespace tarvo::test {

namespace {

// A Python that has pyatspi; none when no Python here does.
std::optional<QString> pythonWithPyatspi()
{
    // The python3 on the search path is tried first. The fixed path is the fallback for when that
    // one lacks the module, as in a virtual environment.
    for (const QString& candidate :
         {QStandardPaths::findExecutable(QStringLiteral("python3")), QStringLiteral("/usr/bin/python3")}) {
        if (candidate.isEmpty() || !QFileInfo(candidate).isExecutable())
            continue;
        QProcess probe;
        probe.start(candidate, {QStringLiteral("-c"), QStringLiteral("import pyatspi")});
        // waitForFinished() is also false when the program could not start, and the exit code
        // counts only after a normal exit, hence the three checks.
        if (probe.waitForFinished(30'000) && probe.exitStatus() == QProcess::NormalExit &&
            probe.exitCode() == 0)
            return candidate;
    }
    return std::nullopt;
}

std::optional<QString> busLauncher()
{
    for (const char* path : {"/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher"})
        if (QFileInfo(QString::fromLatin1(path)).isExecutable())
            return QString::fromLatin1(path);
    return std::nullopt;
}

} // namespace

StartedProcess::~StartedProcess()
{
    if (process.state() == QProcess::NotRunning)
        return;
    // QProcess's own destructor would kill at once; this gives the program ten seconds to end by
    // itself first.
    process.terminate();
    if (!process.waitForFinished(10'000)) {
        process.kill();
        process.waitForFinished(10'000);
    }
}

// Waits at most 50 ms for new output, then returns all events since the listener started, not just
// the new ones.
const QList<Heard>& ReaderListener::events()
{
    m_process.waitForReadyRead(50);
    m_pending += m_process.readAllStandardOutput();
    qsizetype end;
    // A read can end in the middle of a line, so only what a newline closes is parsed and the rest
    // stays for the next call: two lines and a half give two events now, the third later.
    while ((end = m_pending.indexOf('\n')) >= 0) {
        // A line that is not JSON gives an empty object and still adds an event, with empty
        // strings and detail 0.
        const QJsonObject line = QJsonDocument::fromJson(m_pending.left(end)).object();
        m_pending.remove(0, end + 1);
        m_events.append(
            {line.value(QStringLiteral("type")).toString(), line.value(QStringLiteral("detail")).toInt(),
             line.value(QStringLiteral("text")).toString(), line.value(QStringLiteral("name")).toString(),
             line.value(QStringLiteral("description")).toString(),
             line.value(QStringLiteral("role")).toString(), line.value(QStringLiteral("window")).toString()});
    }
    return m_events;
}

std::optional<Heard> ReaderListener::waitFor(qsizetype from, const std::function<bool(const Heard&)>& matches,
                                             int timeoutMs)
{
    std::optional<Heard> found;
    waitUntil(
        [&] {
            // The search starts again at `from` each time, so an event already in the list matches
            // at once. `from` must not be negative.
            const QList<Heard>& heard = events();
            for (qsizetype i = from; i < heard.size() && !found; ++i)
                if (matches(heard[i]))
                    found = heard[i];
            // A listener that has ended sends nothing more, so the wait stops early and the result
            // is none.
            return found.has_value() || m_process.state() == QProcess::NotRunning;
        },
        timeoutMs);
    return found;
}

std::string ReaderListener::heardSince(qsizetype from)
{
    std::string heard;
    // A negative `from` means the whole list, and one past the end gives an empty string.
    const QList<Heard>& all = events();
    for (qsizetype i = std::max<qsizetype>(from, 0); i < all.size(); ++i)
        heard += '\n' + QStringLiteral("%1 %2 \"%3\" %4")
                            .arg(all[i].type, all[i].role, all[i].name, all[i].description)
                            .toStdString();
    return heard;
}

ReaderDesktop::ReaderDesktop() = default;
// Members go in reverse order of declaration: the listener before the process it refers to, and
// both started processes before the runtime folder, bus and display they use.
ReaderDesktop::~ReaderDesktop() = default;

std::optional<QString> ReaderDesktop::start(bool windowManager)
{
    if (const auto missing = TestDisplay::unavailable())
        return missing;
    // The tools are looked for before anything is started, so a missing one leaves nothing
    // running.
    m_python = pythonWithPyatspi();
    if (!m_python)
        return QStringLiteral("no Python with pyatspi (scripts/install-deps installs python3-pyatspi)");
    const std::optional<QString> launcher = busLauncher();
    if (!launcher)
        return QStringLiteral("no AT-SPI bus launcher (scripts/install-deps installs at-spi2-core)");
    m_bus = std::make_unique<PrivateSessionBus>();
    if (m_bus->unavailable())
        return QStringLiteral("no session bus of the test's own: ") + *m_bus->unavailable();
    if (!m_runtime.isValid())
        return QStringLiteral("no runtime folder for the accessibility bus");
    if (!m_display.start())
        return QStringLiteral("no display of the test's own could be started");
    if (windowManager && !m_display.startWindowManager())
        return QStringLiteral("the window manager did not take the display");

    // The desktop's accessibility bus on the test's session bus, as a desktop session starts it.
    m_busLaunch.process.setProcessEnvironment(environment());
    m_busLaunch.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_busLaunch.process.start(*launcher, {QStringLiteral("--launch-immediately")});
    if (!m_busLaunch.process.waitForStarted())
        return QStringLiteral("the AT-SPI bus launcher did not start");
    const QDBusConnection probe = m_bus->connect(QStringLiteral("screen-reader-probe"));
    // The wait also ends when the launcher exits, so its state is looked at once more to tell that
    // from success.
    if (!waitUntil(
            [&] {
                return m_busLaunch.process.state() == QProcess::NotRunning ||
                       probe.interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus")).value();
            },
            30'000) ||
        m_busLaunch.process.state() == QProcess::NotRunning)
        return QStringLiteral("the AT-SPI bus launcher did not start its bus here");
    return std::nullopt;
}

QProcessEnvironment ReaderDesktop::environment() const
{
    // Usable only once start() has made the bus and named the display, since both are read here.
    QProcessEnvironment desktop = QProcessEnvironment::systemEnvironment();
    desktop.insert(QStringLiteral("DISPLAY"), m_display.name());
    desktop.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus->address());
    desktop.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    desktop.insert(QStringLiteral("HOME"), m_runtime.path());
    return desktop;
}

QProcessEnvironment ReaderDesktop::appEnvironment(const QString& home,
                                                  const std::optional<QString>& open) const
{
    QProcessEnvironment env = m_display.appEnvironment(home, open);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus->address());
    // The same runtime folder as the launcher's, though HOME differs: the accessibility bus has
    // its socket there.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    env.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
    // Qt asks the desktop whether a reader runs; this desktop has no settings to say so.
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    return env;
}

QByteArray ReaderDesktop::launchApp(QProcess& process, const QString& home,
                                    const std::optional<QString>& open, QProcess::ProcessChannelMode channels)
{
    if (!m_display.launch(process, QStringLiteral(TARVO_EXECUTABLE), appEnvironment(home, open), channels))
        return {};
    // Empty means either no start or no window; the state of `process` tells which.
    return m_display.windowOf(process);
}

bool ReaderDesktop::startListener(const QStringList& arguments)
{
    m_listening.process.setProcessEnvironment(environment());
    m_listening.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_listening.process.start(
        *m_python, QStringList{QStringLiteral(TARVO_SOURCE_DIR "/tests/App/atspi_events.py")} + arguments);
    m_listener = std::make_unique<ReaderListener>(m_listening.process);
    // The "ready" line stays in the list as an event like the others, so tests should count from
    // the list's size after this, not from 0.
    return m_listener->waitFor(0, [](const Heard& event) { return event.type == u"ready"; }).has_value();
}

std::optional<QByteArray> ReaderDesktop::act(const QStringList& arguments) const
{
    QProcess acting;
    acting.setProcessEnvironment(environment());
    acting.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    acting.start(*m_python,
                 QStringList{QStringLiteral(TARVO_SOURCE_DIR "/tests/App/atspi_act.py")} + arguments);
    // A script that succeeds without printing gives an empty array, which is not the same as none.
    // One still running after a minute is killed when `acting` goes.
    if (!acting.waitForFinished(60'000) || acting.exitStatus() != QProcess::NormalExit ||
        acting.exitCode() != 0)
        return std::nullopt;
    return acting.readAllStandardOutput();
}

} // namespace tarvo::test
