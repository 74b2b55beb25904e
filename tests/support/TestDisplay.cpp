/*
 * Runs an X server and, if asked, a window manager as child processes, and drives the windows
 * there through command-line X tools. start() sets the display name that the tools, the manager
 * and the application receive as DISPLAY, so it has to succeed before the methods that use the
 * display are called. Windows are handled as the decimal identifiers xdotool prints, kept as text.
 * One search result is split by isPopup(): windowsOf() keeps the main window and its sheets,
 * popupsOf() the rest. windowOf() and waitForSheetWithTheKeyboard() repeat that search until the
 * wanted state shows or time runs out.
 */
#include "support/TestDisplay.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace tarvo::test {

TestDisplay::TestDisplay(QSize screen) : m_screen(screen) {}

TestDisplay::~TestDisplay()
{
    // The manager is a client of the server, so it is stopped first, while its display still
    // exists.
    for (QProcess* process : {&m_manager, &m_server})
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(10'000)) {
                process->kill();
                process->waitForFinished(10'000);
            }
        }
}

std::optional<QString> TestDisplay::unavailable(const QStringList& tools)
{
    // Only the first missing tool is reported. The default list has just the server and xdotool,
    // so a test that needs other tools passes its own list.
    for (const QString& tool : tools)
        if (QStandardPaths::findExecutable(tool).isEmpty())
            return tool + QStringLiteral(" is not installed (scripts/install-deps installs it)");
    return std::nullopt;
}

// The first free number, checked to take connections: other programs on the machine start
// displays of their own meanwhile. Without -noreset the server resets when its last client leaves,
// and while it does it refuses connections: the check's own xdotool leaving would then, on a busy
// machine, turn the application away.
bool TestDisplay::start()
{
    // Width, height and colour depth: the default screen gives "1600x1000x24".
    const QString screen = QStringLiteral("%1x%2x24").arg(m_screen.width()).arg(m_screen.height());
    for (int attempt = 0; attempt < 5; ++attempt) {
        // With -displayfd 1 the server picks the number itself and writes it to its standard
        // output, which is read below.
        m_server.start(QStandardPaths::findExecutable(QStringLiteral("Xvfb")),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                        QStringLiteral("0"), screen, QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                        QStringLiteral("-noreset")});
        QByteArray number;
        waitUntil(
            [&] {
                m_server.waitForReadyRead(50);
                number += m_server.readAllStandardOutput();
                // The newline shows that the number is complete: stopping at the "1" of "12\n"
                // would name display :1 instead of :12.
                return number.contains('\n') || m_server.state() == QProcess::NotRunning;
            },
            30'000);
        // Set before the check, because xdotool() reaches the display through m_name.
        m_name = u':' + QString::fromLatin1(number.trimmed());
        if (number.contains('\n') && m_server.state() == QProcess::Running &&
            !xdotool({QStringLiteral("getdisplaygeometry")}).isEmpty())
            return true;
        // The process object is used again for the next attempt, and QProcess does not start while
        // its previous program still runs.
        m_server.kill();
        m_server.waitForFinished(10'000);
    }
    return false;
}

bool TestDisplay::startWindowManager()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_name);
    m_manager.setProcessEnvironment(env);
    m_manager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_manager.start(QStandardPaths::findExecutable(QStringLiteral("openbox")), {});
    if (!m_manager.waitForStarted())
        return false;
    // A window manager names itself on the root window once it manages the display.
    const bool named = waitUntil(
        [&] {
            // xprop prints "window id" only when the property is there. The wait also ends if the
            // manager exits, which is why its state is checked again below.
            return m_manager.state() == QProcess::NotRunning ||
                   run(QStringLiteral("xprop"),
                       {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                       .contains("window id");
        },
        30'000);
    return named && m_manager.state() == QProcess::Running;
}

// Blocks for up to 30 seconds. The exit code and the error output are not passed on, so a tool
// that is missing or fails usually looks like one that printed nothing, and callers take empty
// output as a no.
QByteArray TestDisplay::run(const QString& tool, const QStringList& arguments) const
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_name);
    process.setProcessEnvironment(env);
    process.start(QStandardPaths::findExecutable(tool), arguments);
    process.waitForFinished(30'000);
    return process.readAllStandardOutput().trimmed();
}

QProcessEnvironment TestDisplay::appEnvironment(const QString& home, const std::optional<QString>& open) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Values from the shell that runs the tests would otherwise reach the application and change
    // what it opens, where it shows or how large it is.
    for (const char* name :
         {"TARVO_PERF_PROBE", "TARVO_L10N_SMOKE", "TARVO_OPEN", "WAYLAND_DISPLAY", "QT_SCALE_FACTOR"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("DISPLAY"), m_name);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), home);
    const QDir folder(home);
    for (const auto& [variable, name] :
         {std::pair{"XDG_DATA_HOME", "data"}, std::pair{"XDG_CONFIG_HOME", "config"},
          std::pair{"XDG_CACHE_HOME", "cache"}, std::pair{"TMPDIR", "tmp"}}) {
        // mkpath() makes missing parents too, so `home` itself need not exist yet. A home of
        // /tmp/t gives XDG_DATA_HOME=/tmp/t/data and TMPDIR=/tmp/t/tmp.
        QDir().mkpath(folder.filePath(QString::fromLatin1(name)));
        env.insert(QString::fromLatin1(variable), folder.filePath(QString::fromLatin1(name)));
    }
    if (open)
        env.insert(QStringLiteral("TARVO_OPEN"), *open);
    return env;
}

namespace {
QList<QByteArray> windowList(const QByteArray& found)
{
    QList<QByteArray> windows;
    // Splitting empty output gives one empty line, which is no number, so no windows found means
    // an empty list.
    for (const QByteArray& line : found.split('\n')) {
        bool isWindow = false;
        line.toULongLong(&isWindow);
        if (isWindow)
            windows.append(line);
    }
    return windows;
}
} // namespace

bool TestDisplay::isPopup(const QByteArray& window) const
{
    // Popups (menus, completion lists, tooltips) pass the window manager by.
    return run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::fromLatin1(window)})
        .contains("Override Redirect State: yes");
}

QList<QByteArray> TestDisplay::windowsOf(const QProcess& process) const
{
    // Popups carry the application's name as their title too.
    QList<QByteArray> windows = windowList(xdotool(
        {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
         QString::number(process.processId()), QStringLiteral("--name"), QStringLiteral("Quaro Select")}));
    // Each window found costs one more run of xwininfo, which matters when this is called in a
    // loop.
    windows.removeIf([this](const QByteArray& window) { return isPopup(window); });
    return windows;
}

QList<QByteArray> TestDisplay::popupsOf(const QProcess& process) const
{
    // The empty pattern matches every window.
    QList<QByteArray> windows = windowList(
        xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                 QString::number(process.processId()), QStringLiteral("--name"), QString()}));
    // The opposite filter to the one in windowsOf(), so a window that xwininfo cannot describe is
    // left out here and kept there.
    windows.removeIf([this](const QByteArray& window) { return !isPopup(window); });
    return windows;
}

QByteArray TestDisplay::windowOf(const QProcess& process, int timeoutMs) const
{
    QByteArray window;
    waitUntil(
        [&] {
            // value(0) gives an empty array for an empty list, where an index would be out of
            // range.
            window = windowsOf(process).value(0);
            return !window.isEmpty() || process.state() == QProcess::NotRunning;
        },
        timeoutMs);
    return window;
}

bool TestDisplay::launch(QProcess& process, const QString& program, const QProcessEnvironment& environment,
                         QProcess::ProcessChannelMode channels) const
{
    // QProcess reads the environment and channels when it starts, so both are set before start().
    // Success means only that the program runs; windowOf() waits for its window.
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(channels);
    process.start(program);
    return process.waitForStarted();
}

TestDisplay::TestRun TestDisplay::runTestOnDisplay(const QString& test, const QString& role,
                                                   const QString& home, int timeoutMs) const
{
    QProcessEnvironment environment = appEnvironment(home);
    environment.insert(role, QStringLiteral("1"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    // appEnvironment() has already made `home` by creating folders below it, so the file has a
    // place to go.
    const QString suppressions = QDir(home).filePath(QStringLiteral("leaks.supp"));
    if (!writeFile(suppressions, "leak:libfontconfig.so\n"))
        return {false, "the leak suppressions could not be written"};
    environment.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=") + suppressions);
    QProcess child;
    child.setProcessEnvironment(environment);
    // Leak reports go to the error output; merging the channels puts them in the returned text.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + test});
    const bool finished = child.waitForFinished(timeoutMs);
    const QByteArray output = child.readAll();
    // A filter that matches no test also exits with 0, and a skipped test is not counted as
    // passed, so the summary must name exactly one.
    return {finished && child.exitCode() == 0 && output.contains("[  PASSED  ] 1 test"),
            finished ? output : output + "\n(did not end in time)"};
}

bool TestDisplay::waitForSheetWithTheKeyboard(const QProcess& process, const QByteArray& window,
                                              int timeoutMs) const
{
    return waitUntil(
        [&] {
            const QList<QByteArray> shown = windowsOf(process);
            const QByteArray focused = xdotool({QStringLiteral("getwindowfocus")});
            // With windows 41 and 57 shown and `window` 41, only focus on 57 counts. Identifiers
            // are compared as text, so `window` must be in the form windowOf() returns.
            return shown.size() == 2 && focused != window && shown.contains(focused);
        },
        timeoutMs);
}

void TestDisplay::type(const QByteArray& window, const QStringList& keys) const
{
    // --sync waits until the focus has moved; the keys below go to whichever window has it, so
    // without the wait they could land elsewhere.
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::fromLatin1(window)});
    xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50")} + keys);
}

} // namespace tarvo::test
