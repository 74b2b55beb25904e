#pragma once
// The built application as a process in a real window: an X display of the test's own (Xvfb), a
// window manager on it where a test wants one (openbox), the application started there with HOME
// and XDG folders of its own, and its window found and typed into with xdotool as a user would.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarvo::test {

class TestDisplay final {
public:
    explicit TestDisplay(QSize screen = {1600, 1000});
    ~TestDisplay();
    TestDisplay(const TestDisplay&) = delete;
    TestDisplay& operator=(const TestDisplay&) = delete;

    // Why the display cannot be had here (a tool missing), or none; tests skip with it.
    static std::optional<QString> unavailable(const QStringList& tools = {QStringLiteral("Xvfb"),
                                                                          QStringLiteral("xdotool")});
    // Starts the server on the first free number and checks that it takes connections; false when
    // none could be started.
    bool start();
    // Starts openbox and waits until it manages the display; false when it did not.
    bool startWindowManager();

    const QString& name() const { return m_name; }
    // Runs a tool on the display; its output, trimmed.
    QByteArray run(const QString& tool, const QStringList& arguments) const;
    QByteArray xdotool(const QStringList& arguments) const
    {
        return run(QStringLiteral("xdotool"), arguments);
    }

    // The environment the application runs in on this display, its state folders under `home`
    // (made here); TARVO_OPEN names `open` when given.
    QProcessEnvironment appEnvironment(const QString& home, const std::optional<QString>& open = {}) const;
    // Starts `program` in `environment` with its output on the test's (or as `channels` says);
    // false when it did not start.
    bool launch(QProcess& process, const QString& program, const QProcessEnvironment& environment,
                QProcess::ProcessChannelMode channels = QProcess::ForwardedChannels) const;
    // What a test of this program run again on the display wrote, and whether it passed.
    struct TestRun {
        bool passed = false;
        QByteArray output;
    };
    // Runs this test program's test `test` ("Suite.Name") again, in a process of its own on the
    // display's real X platform, with `role` set in its environment (the test tells by it where it
    // runs), its state folders under `home` and no session bus. On a real display the font library
    // keeps a little of its configuration to the end: that leak is let pass, leaks of the program's
    // own code still fail the run.
    TestRun runTestOnDisplay(const QString& test, const QString& role, const QString& home,
                             int timeoutMs = 300'000) const;
    // The visible main window of `process`, once it is on screen; empty when it did not come.
    QByteArray windowOf(const QProcess& process, int timeoutMs = 60'000) const;
    // The visible windows of `process` titled as the application is (the window and its sheets).
    QList<QByteArray> windowsOf(const QProcess& process) const;
    // The visible popups of `process`: menus, completion lists, tooltips.
    QList<QByteArray> popupsOf(const QProcess& process) const;
    // Whether one sheet of `process` is up over its `window` and holds the keyboard, once it is;
    // false when that did not come in time.
    bool waitForSheetWithTheKeyboard(const QProcess& process, const QByteArray& window,
                                     int timeoutMs = 30'000) const;
    // Gives `window` the focus and types `keys` (xdotool key names) into it.
    void type(const QByteArray& window, const QStringList& keys) const;

private:
    bool isPopup(const QByteArray& window) const;

    QSize m_screen;
    QProcess m_server;
    QProcess m_manager;
    QString m_name;
};

} // namespace tarvo::test
