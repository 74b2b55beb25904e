// Test entry point: every test process runs in a fresh HOME, XDG tree and temporary folder so
// that no test ever touches the user's catalogue, settings or caches, and nothing a test leaves
// behind (the derivative cache an unconfigured process keeps under the temporary folder among it)
// outlives the process.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#ifdef TARVO_TEST_GUI
#include <QApplication>
#else
#include <QCoreApplication>
#endif

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// Leaks inside system libraries we cannot mend (LibRaw's CR3 decoder keeps a byte of a failed
// subband set-up; libdbus keeps its connection data when a test runs on a real X display; Exiv2's
// namespace registry keeps its strings for the life of the process and its map can be destroyed
// before the leak check runs) would otherwise fail whichever test happened to touch them; leaks of
// our own code still fail the test.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libraw_r.so\n"
           "leak:libdbus-1.so\n"
           "leak:Exiv2::XmpProperties::registerNs\n";
}

// Runs first when the leak check starts at exit. A fault that another thread is still reporting
// then (a pooled thread still ending, say) must end the process with its whole report: the check
// takes the loader's lock and then the sanitizer's list of threads, while the report holds that
// list and needs the loader's lock to name its stacks' frames, so checking now would hang the
// process, the report cut off, until the test's time ran out. The reporting thread ends the
// process as failed once its report is written; one that has not within a minute is ended here.
extern "C" int __lsan_is_turned_off()
{
    if (__asan_report_present()) {
        ::sleep(60);
        static constexpr char stuck[] = "the report of a fault found during exit did not complete\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, stuck, sizeof stuck - 1);
        ::_exit(1);
    }
    return 0;
}
#endif

namespace {

// The process's own folder, removed when it ends by returning from main or calling exit; a child
// forked from it (a death test's) leaves it to its parent.
QString processFolder;
pid_t processFolderOwner = 0;

void removeProcessFolder()
{
    if (::getpid() == processFolderOwner && !processFolder.isEmpty())
        QDir(processFolder).removeRecursively();
}

// A private folder of `parent`'s, made now.
QByteArray privateFolder(const QByteArray& parent, const char* name)
{
    const QByteArray dir = parent + "/" + name;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    QFile::setPermissions(QString::fromLocal8Bit(dir),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return dir;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/tarvo-test-XXXXXX"));
    if (!folder.isValid())
        return 3;
    folder.setAutoRemove(false);
    processFolder = folder.path();
    processFolderOwner = ::getpid();
    std::atexit(removeProcessFolder);
    const QByteArray process = QFile::encodeName(folder.path());
    // The temporary folder beside HOME, not in it, and open to every user as the system's is: a
    // test may run the application as another user over folders it makes there.
    const QByteArray tmp = process + "/tmp";
    if (::chmod(process.constData(), 0711) != 0 || ::mkdir(tmp.constData(), 0700) != 0 ||
        ::chmod(tmp.constData(), 01777) != 0)
        return 3;
    setenv("TMPDIR", tmp.constData(), 1);
    const QByteArray root = privateFolder(process, "home");
    setenv("HOME", root.constData(), 1);
    for (const char* name :
         {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        setenv(name, privateFolder(root, QByteArray(name).toLower().constData()).constData(), 1);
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
