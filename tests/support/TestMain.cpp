// Test entry point: every test process runs in a fresh HOME and XDG tree so that no test
// ever touches the user's catalogue, settings or caches.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#ifdef TARVO_TEST_GUI
#include <QApplication>
#else
#include <QCoreApplication>
#endif

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
// Leaks inside system libraries we cannot mend (LibRaw's CR3 decoder keeps a byte of a failed
// subband set-up; libdbus keeps its connection data when a test runs on a real X display; Exiv2's
// namespace registry keeps its strings for the life of the process and its map can be destroyed
// before the leak check runs) would otherwise fail whichever test happened to touch them; leaks
// of our own code still fail the test.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libraw_r.so\n"
           "leak:libdbus-1.so\n"
           "leak:Exiv2::XmpProperties::registerNs\n";
}
#endif

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tarvo-test-XXXXXX"));
    if (!home.isValid())
        return 3;
    const QByteArray root = QFile::encodeName(home.path());
    setenv("HOME", root.constData(), 1);
    for (const char* name :
         {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        const QByteArray dir = root + "/" + QByteArray(name).toLower();
        QDir().mkpath(QString::fromLocal8Bit(dir));
        QFile::setPermissions(QString::fromLocal8Bit(dir),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        setenv(name, dir.constData(), 1);
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    for (const char* name :
         {"TARVO_OPEN", "TARVO_PERF_PROBE", "TARVO_IDENTITY_MODE", "TARVO_INDEX_WORKERS", "TARVO_DERIV_ROOT"})
        unsetenv(name);
    // No test, and no application a test starts, may reach the real update feed.
    setenv("TARVO_UPDATE_FEED_URL", "https://127.0.0.1:9/functions/v1/appcast", 1);

#ifdef TARVO_TEST_GUI
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
