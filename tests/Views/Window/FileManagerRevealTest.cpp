// Showing an item in the desktop's file manager: which item is shown, the request over the
// session bus's FileManager1 interface, and the folder opened instead when no file manager answers.
// The bus is a private one started for the test, with a stand-in file manager on it.

#include "Views/FileManagerReveal.h"
#include "State/PhotoFileActions.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

// Existence is passed in as a flag, so these made-up paths need not be on the disk.
TEST(FileManagerRevealTarget, AGoneItemShowsTheFolderItLayIn)
{
    struct Case {
        const char* path;
        bool exists;
        const char* expected;
    };
    // A trailing slash must not count as an empty last name: the third path still gives /shoots,
    // not /shoots/2024 Wedding. An item directly below the root falls back to the root itself.
    const QList<Case> cases{
        {"/shoots/2024 Wedding", true, "/shoots/2024 Wedding"},
        {"/shoots/2024 Wedding", false, "/shoots"},
        {"/shoots/2024 Wedding/", false, "/shoots"},
        {"/shoots", false, "/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileManagerReveal::revealTarget(QString::fromUtf8(c.path), c.exists),
                  QString::fromUtf8(c.expected))
            << c.path << " exists: " << c.exists;
}

// Answers ShowItems as a file manager would and remembers what it was asked to show.
class StandInFileManager final : public QDBusVirtualObject {
public:
    // Returning false leaves a message unhandled, and Qt then answers the caller with an error;
    // only ShowItems on the FileManager1 interface is taken.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() != u"org.freedesktop.FileManager1" || message.member() != u"ShowItems")
            return false;
        const QList<QVariant> arguments = message.arguments();
        // The first argument is the list of item URIs; the string that follows it is not recorded.
        if (!arguments.isEmpty())
            shown.append(arguments.first().toStringList());
        // A virtual object sends its own replies: returning true only tells Qt that the message
        // was taken, and without this the caller would be left waiting until its call timed out.
        connection.send(message.createReply());
        return true;
    }
    QString introspect(const QString&) const override
    {
        return QStringLiteral("<interface name=\"org.freedesktop.FileManager1\"><method name=\"ShowItems\">"
                              "<arg type=\"as\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
                              "</method></interface>");
    }

    // One entry per ShowItems call, each holding the URIs of that call.
    QList<QStringList> shown;
};

// Where the desktop would have been asked to open a folder.
class OpenedURLs final : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl& url) { urls.append(url); }
};

// Runs a bus daemon for each test and catches the file URLs that would otherwise go to the
// desktop. TearDown also runs after a skipped or failed SetUp, so it has to cope with a daemon
// that was never started.
class FileManagerRevealBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            GTEST_SKIP() << "no dbus-daemon to run a private bus";
        ASSERT_TRUE(socketDir.isValid());
        // Without forking, the daemon stays the direct child of this QProcess, so terminate in
        // TearDown reaches it. Its address is printed to standard output, where the wait below
        // picks it up.
        bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                           QStringLiteral("--address=unix:path=") + socketDir.filePath(QStringLiteral("bus")),
                           QStringLiteral("--print-address=1")});
        ASSERT_TRUE(bus.waitForStarted(10'000));
        // The address may arrive in pieces; the newline marks it as complete, and is trimmed off
        // afterwards.
        ASSERT_TRUE(test::waitUntil(
            [&] {
                bus.waitForReadyRead(50);
                address += QString::fromUtf8(bus.readAllStandardOutput());
                return address.contains(u'\n');
            },
            10'000));
        address = address.trimmed();
        // Qt calls the handler by its method name, so open has to remain an invokable slot of that
        // name.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    }
    void TearDown() override
    {
        // The handler points at a member of this fixture and must be gone before the fixture is
        // destroyed.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        // Qt keeps connections by name for the whole process; one left behind would be handed to
        // the next test that connects under the same name, still tied to the old daemon.
        QDBusConnection::disconnectFromBus(QStringLiteral("reveal-client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("reveal-file-manager"));
        if (bus.state() != QProcess::NotRunning) {
            bus.terminate();
            bus.waitForFinished(5'000);
        }
    }

    QTemporaryDir socketDir;
    QProcess bus;
    QString address;
    OpenedURLs opened;
};

TEST_F(FileManagerRevealBusTest, TheFileManagerShowsTheItemOrItsFolderOpensInstead)
{
    // Two separate connections make the request travel through the daemon, as it would between two
    // programs.
    QDBusConnection client = QDBusConnection::connectToBus(address, QStringLiteral("reveal-client"));
    QDBusConnection service = QDBusConnection::connectToBus(address, QStringLiteral("reveal-file-manager"));
    ASSERT_TRUE(client.isConnected());
    ASSERT_TRUE(service.isConnected());
    StandInFileManager fileManager;
    // The object is registered before the name is taken, so whoever sees the name on the bus can
    // already reach the object.
    ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    // A file manager on the bus selects the item; nothing is opened besides.
    const QString item = QStringLiteral("/shoots/2024 Wedding #1");
    PhotoFileActions::activateFileManagerOn({item}, client);
    ASSERT_TRUE(test::waitUntil([&] { return !fileManager.shown.isEmpty(); }));
    // The space and the # must arrive encoded, as %20 and %23; a bare # would start a URL fragment
    // and cut the path off after "Wedding ".
    EXPECT_EQ(fileManager.shown.first(), QStringList{QStringLiteral("file:///shoots/2024%20Wedding%20%231")});
    EXPECT_TRUE(opened.urls.isEmpty());

    // None answers: the folder the item lies in is opened instead.
    ASSERT_TRUE(service.unregisterService(QStringLiteral("org.freedesktop.FileManager1")));
    PhotoFileActions::activateFileManagerOn({item}, client);
    ASSERT_TRUE(test::waitUntil([&] { return !opened.urls.isEmpty(); }, 30'000));
    EXPECT_EQ(opened.urls.first(), QUrl::fromLocalFile(QStringLiteral("/shoots")));
    // Still the one call from before: the object is registered yet, but with the name released the
    // second request did not reach it.
    EXPECT_EQ(fileManager.shown.size(), 1);

    // No bus at all: the folder opens at once.
    opened.urls.clear();
    // Nothing listens on this socket path, so the connection object exists but is not connected.
    QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=") +
                                                             socketDir.filePath(QStringLiteral("no-bus")),
                                                         QStringLiteral("reveal-none"));
    ASSERT_FALSE(none.isConnected());
    PhotoFileActions::activateFileManagerOn({item}, none);
    // Checked without waiting, so the folder must have been opened before activateFileManagerOn
    // returned.
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/shoots"))});
    QDBusConnection::disconnectFromBus(QStringLiteral("reveal-none"));
    service.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
}

} // namespace
} // namespace tarvo

#include "FileManagerRevealTest.moc"
