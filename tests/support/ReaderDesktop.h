#pragma once
// The desktop a screen reader meets on Linux, made for one test: an X display of its own, a
// session bus of its own, the desktop's accessibility bus started on it by the AT-SPI bus
// launcher, and a listener (tests/App/atspi_events.py, pyatspi) that hears the events a reader
// acts on, one line an event.

#include "Platform/FakeSettingsPortal.h"
#include "support/TestDisplay.h"

#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarvo::test {

// A process the test started, stopped when the test ends.
struct StartedProcess {
    QProcess process;
    ~StartedProcess();
};

// One event as the listener heard it: its type, first detail, what it carries (`text`: the
// string a reader is handed with it, as it was sent, empty when the event carries none) and the
// name, description and role of the element it is about, read when it arrived.
struct Heard {
    QString type;
    int detail = 0;
    QString text;
    QString name;
    QString description;
    QString role;
    QString window; // the name of the window it lies in, when the listener was asked for it (--window)
};

// What the listener has printed so far.
class ReaderListener final {
public:
    explicit ReaderListener(QProcess& process) : m_process(process) {}
    const QList<Heard>& events();
    // The first event from index `from` on that `matches`; none by the deadline.
    std::optional<Heard> waitFor(qsizetype from, const std::function<bool(const Heard&)>& matches,
                                 int timeoutMs = 30'000);
    // What was heard from index `from` on, one event a line, for a failure to show.
    std::string heardSince(qsizetype from);

private:
    QProcess& m_process;
    QByteArray m_pending;
    QList<Heard> m_events;
};

class ReaderDesktop final {
public:
    ReaderDesktop();
    ~ReaderDesktop();
    ReaderDesktop(const ReaderDesktop&) = delete;
    ReaderDesktop& operator=(const ReaderDesktop&) = delete;

    // Starts the display (under openbox when `windowManager`), the session bus and the
    // accessibility bus; why they cannot be had here when they cannot (the test skips with it).
    std::optional<QString> start(bool windowManager = false);

    TestDisplay& display() { return m_display; }
    const QString& busAddress() const { return m_bus->address(); }
    // The environment of the desktop's own programs (the listener, a reader).
    QProcessEnvironment environment() const;
    // The application's environment on this desktop, accessibility on, its state under `home`.
    QProcessEnvironment appEnvironment(const QString& home, const std::optional<QString>& open = {}) const;

    // Starts the built application on this desktop, its state under `home` (opening `open` when
    // given), its output as `channels` says, and waits for its window; the window, empty when none
    // came.
    QByteArray launchApp(QProcess& process, const QString& home, const std::optional<QString>& open = {},
                         QProcess::ProcessChannelMode channels = QProcess::ForwardedChannels);

    // Starts the listener (tests/App/atspi_events.py with `arguments`) and waits until it listens;
    // false when it did not.
    bool startListener(const QStringList& arguments = {});
    ReaderListener& listener() { return *m_listener; }

    // Acts on the application's elements as a reader's user does (tests/App/atspi_act.py with
    // `arguments`: "press" NAME [ROLE], "names" ROLE); what it printed, or none when it failed.
    std::optional<QByteArray> act(const QStringList& arguments) const;

private:
    TestDisplay m_display;
    std::unique_ptr<PrivateSessionBus> m_bus;
    QTemporaryDir m_runtime; // where the accessibility bus puts its socket
    std::optional<QString> m_python;
    StartedProcess m_busLaunch;
    StartedProcess m_listening;
    std::unique_ptr<ReaderListener> m_listener;
};

} // namespace tarvo::test
