// The built application as a screen reader meets it on Linux: on an X display of the test's own,
// with a session bus of its own, the desktop's accessibility bus started on it by the AT-SPI bus
// launcher, and a listener (tests/App/atspi_events.py, pyatspi) that hears the events a reader
// acts on. Culling keys typed into the window are heard as the tile they land on and the new state
// of the photo they decide; the toolbar's controls, whose names a decision does not change, tell
// the reader nothing.

#include "Platform/FakeSettingsPortal.h"
#include "support/CatalogueReads.h"
#include "support/TestDisplay.h"
#include "support/TestSupport.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using test::catalogueNumber;
using test::waitUntil;

// A Python that has pyatspi; none when no Python here does.
std::optional<QString> pythonWithPyatspi()
{
    for (const QString& candidate :
         {QStandardPaths::findExecutable(QStringLiteral("python3")), QStringLiteral("/usr/bin/python3")}) {
        if (candidate.isEmpty() || !QFileInfo(candidate).isExecutable())
            continue;
        QProcess probe;
        probe.start(candidate, {QStringLiteral("-c"), QStringLiteral("import pyatspi")});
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

// A process the test started, stopped when the test ends.
struct Started {
    QProcess process;
    ~Started()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(10'000)) {
            process.kill();
            process.waitForFinished(10'000);
        }
    }
};

// One event as the listener heard it.
struct Heard {
    QString type;
    int detail = 0;
    QString name;
    QString description;
    QString role;
};

// What the listener has printed so far, one event a line.
class Listener {
public:
    explicit Listener(QProcess& process) : m_process(process) {}
    const QList<Heard>& events()
    {
        m_process.waitForReadyRead(50);
        m_pending += m_process.readAllStandardOutput();
        qsizetype end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QJsonObject line = QJsonDocument::fromJson(m_pending.left(end)).object();
            m_pending.remove(0, end + 1);
            m_events.append({line.value(QStringLiteral("type")).toString(),
                             line.value(QStringLiteral("detail")).toInt(),
                             line.value(QStringLiteral("name")).toString(),
                             line.value(QStringLiteral("description")).toString(),
                             line.value(QStringLiteral("role")).toString()});
        }
        return m_events;
    }
    // Waits for an event from `from` on that `matches`; the first one, or none by the deadline.
    std::optional<Heard> waitFor(qsizetype from, const std::function<bool(const Heard&)>& matches)
    {
        std::optional<Heard> found;
        waitUntil(
            [&] {
                const QList<Heard>& heard = events();
                for (qsizetype i = from; i < heard.size() && !found; ++i)
                    if (matches(heard[i]))
                        found = heard[i];
                return found.has_value() || m_process.state() == QProcess::NotRunning;
            },
            30'000);
        return found;
    }

private:
    QProcess& m_process;
    QByteArray m_pending;
    QList<Heard> m_events;
};

TEST(ScreenReader, HearsTheTileUnderTheCursorAndEachDecisionMadeOnIt)
{
    if (const auto missing = test::TestDisplay::unavailable())
        GTEST_SKIP() << missing->toStdString();
    const std::optional<QString> python = pythonWithPyatspi();
    if (!python)
        GTEST_SKIP() << "no Python with pyatspi (scripts/install-deps installs python3-pyatspi)";
    const std::optional<QString> launcher = busLauncher();
    if (!launcher)
        GTEST_SKIP() << "no AT-SPI bus launcher (scripts/install-deps installs at-spi2-core)";
    test::PrivateSessionBus bus;
    if (bus.unavailable())
        GTEST_SKIP() << "no session bus of the test's own: " << bus.unavailable()->toStdString();

    QTemporaryDir home;
    QTemporaryDir runtime; // where the accessibility bus puts its socket
    QTemporaryDir shoot;
    ASSERT_TRUE(home.isValid() && runtime.isValid() && shoot.isValid());
    const QStringList names{QStringLiteral("IMG_0001.jpg"), QStringLiteral("IMG_0002.jpg"),
                            QStringLiteral("IMG_0003.jpg"), QStringLiteral("IMG_0004.jpg")};
    for (qsizetype n = 0; n < names.size(); ++n) {
        QImage picture(600, 400, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv(int(n) * 70, 120, 180));
        ASSERT_TRUE(picture.save(QDir(shoot.path()).filePath(names[n])));
    }
    test::TestDisplay display; // bare: the keyboard goes where xdotool puts it
    ASSERT_TRUE(display.start()) << "no display of the test's own could be started";

    // The desktop's accessibility bus on the test's session bus, as a desktop session starts it.
    QProcessEnvironment desktop = QProcessEnvironment::systemEnvironment();
    desktop.insert(QStringLiteral("DISPLAY"), display.name());
    desktop.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    desktop.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    desktop.insert(QStringLiteral("HOME"), runtime.path());
    Started busLaunch;
    busLaunch.process.setProcessEnvironment(desktop);
    busLaunch.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    busLaunch.process.start(*launcher, {QStringLiteral("--launch-immediately")});
    ASSERT_TRUE(busLaunch.process.waitForStarted());
    const QDBusConnection probe = bus.connect(QStringLiteral("screen-reader-probe"));
    if (!waitUntil(
            [&] {
                return busLaunch.process.state() == QProcess::NotRunning ||
                       probe.interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus")).value();
            },
            30'000) ||
        busLaunch.process.state() == QProcess::NotRunning)
        GTEST_SKIP() << "the AT-SPI bus launcher did not start its bus here";

    // The reader's ears, listening before the application starts.
    Started listening;
    listening.process.setProcessEnvironment(desktop);
    listening.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    listening.process.start(*python, {QStringLiteral(TARVO_SOURCE_DIR "/tests/App/atspi_events.py")});
    Listener listener(listening.process);
    ASSERT_TRUE(listener.waitFor(0, [](const Heard& event) { return event.type == u"ready"; }))
        << "the listener did not start";

    QProcessEnvironment env = display.appEnvironment(home.path(), shoot.path());
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
    // Qt asks the desktop whether a reader runs; this desktop has no settings to say so.
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    Started app;
    ASSERT_TRUE(display.launch(app.process, QStringLiteral(TARVO_EXECUTABLE), env));
    const QByteArray window = display.windowOf(app.process);
    ASSERT_FALSE(window.isEmpty()) << "no window";
    const QString catalogue = home.filePath(QStringLiteral("data/Tarvo/cull.sqlite"));
    ASSERT_TRUE(waitUntil(
        [&] {
            return catalogueNumber(catalogue, "SELECT COUNT(*) FROM assets;").value_or(0) == names.size();
        },
        120'000))
        << "the shoot was not opened";

    const auto isTile = [&](const Heard& event) { return names.contains(event.name); };
    // The window takes the keyboard: the reader lands on the tile under the cursor.
    qsizetype mark = listener.events().size();
    display.type(window, {});
    const std::optional<Heard> landed =
        listener.waitFor(mark, [&](const Heard& event) { return event.type == u"focus:" && isTile(event); });
    ASSERT_TRUE(landed) << "no tile was focused";
    EXPECT_FALSE(landed->description.isEmpty()) << "the tile's state was not told with it";

    // A decision: the decided tile is told with its new state (auto-advance, on by default, then
    // moves the reader on to the next tile).
    const struct {
        const char* key;
        const char* spoken;
    } decisions[] = {{"3", "3 stars"}, {"x", "rejected"}, {"6", "red label"}};
    QString cursor = landed->name;
    for (const auto& decision : decisions) {
        SCOPED_TRACE(decision.key);
        mark = listener.events().size();
        display.type(window, {QString::fromLatin1(decision.key)});
        // (The analysis may tell of the tile meanwhile too: "soft focus" once its sharpness is known.)
        const std::optional<Heard> told = listener.waitFor(mark, [&](const Heard& event) {
            return event.type == u"object:property-change:accessible-description" && event.name == cursor &&
                   event.description.contains(QString::fromLatin1(decision.spoken));
        });
        EXPECT_TRUE(told) << "the decision was not told on " << cursor.toStdString();
        // Where the cursor is now: the next tile when auto-advance moved it.
        const std::optional<Heard> next = listener.waitFor(mark, [&](const Heard& event) {
            return event.type == u"focus:" && isTile(event) && event.name != cursor;
        });
        if (next)
            cursor = next->name;
        // The toolbar's filter and sort buttons keep their names through a decision: none is told.
        for (qsizetype i = mark; i < listener.events().size(); ++i) {
            const Heard& event = listener.events()[i];
            EXPECT_FALSE(event.type == u"object:property-change:accessible-name" &&
                         event.role == u"push button")
                << "a decision told the reader the name of " << event.name.toStdString();
        }
    }

    // A move: the reader lands on the tile the cursor moves to.
    mark = listener.events().size();
    display.type(window, {QStringLiteral("Left")});
    const std::optional<Heard> moved = listener.waitFor(mark, [&](const Heard& event) {
        return event.type == u"focus:" && isTile(event) && event.name != cursor;
    });
    ASSERT_TRUE(moved) << "a move was not heard";
    EXPECT_EQ(names.indexOf(moved->name), names.indexOf(cursor) - 1);
    cursor = moved->name;

    // The loupe: its photo takes the focus, told with its state and its place in the shoot, and a
    // move there tells the new place.
    const auto place = [&](const QString& name) {
        return QStringLiteral("%1 of %2").arg(names.indexOf(name) + 1).arg(names.size());
    };
    mark = listener.events().size();
    display.type(window, {QStringLiteral("Return")});
    const std::optional<Heard> photo = listener.waitFor(mark, [&](const Heard& event) {
        return event.type == u"focus:" && event.role == u"image" && event.name == cursor;
    });
    ASSERT_TRUE(photo) << "the loupe's photo was not focused";
    EXPECT_TRUE(photo->description.endsWith(place(cursor))) << photo->description.toStdString();
    mark = listener.events().size();
    display.type(window, {QStringLiteral("Left")});
    const QString previous = names.value(names.indexOf(cursor) - 1);
    EXPECT_TRUE(listener.waitFor(mark, [&](const Heard& event) {
        return event.type == u"object:property-change:accessible-description" && event.role == u"image" &&
               event.description.endsWith(place(previous));
    })) << "the move in the loupe was not heard";
}

} // namespace
} // namespace tarvo
