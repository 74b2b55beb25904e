// The built application as a process: its environment switches, its state folder with the
// fallback, a damaged catalogue named on standard error, a catalogue other programs hold for a
// while waited for, one instance per user with the hand-off of a second launch's folders, and
// quitting on a termination signal.

#include "support/CatalogueReads.h"
#include "support/DamagedCatalogue.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tarvo {
namespace {

using test::waitUntil;

class TarvoProcess : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dataHome.isValid() && tmp.isValid()); }

    QProcessEnvironment environment(const QList<std::pair<QString, QString>>& extra = {}) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome.path());
        env.insert(QStringLiteral("TMPDIR"), tmp.path());
        env.remove(QStringLiteral("TARVO_PERF_PROBE"));
        env.remove(QStringLiteral("TARVO_L10N_SMOKE"));
        for (const auto& [name, value] : extra)
            env.insert(name, value);
        return env;
    }
    // Runs to the end; answers (exit status, standard output).
    std::pair<int, QByteArray> run(const QProcessEnvironment& env, const QStringList& arguments = {})
    {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(TARVO_EXECUTABLE), arguments);
        EXPECT_TRUE(process.waitForFinished(60'000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        return {process.exitCode(), process.readAllStandardOutput()};
    }
    void start(QProcess& process, const QProcessEnvironment& env)
    {
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(TARVO_EXECUTABLE));
        ASSERT_TRUE(process.waitForStarted());
    }
    void terminate(QProcess& process)
    {
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        ASSERT_TRUE(process.waitForFinished(60'000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
    }
    // Starts the application with its standard error kept for watch().
    void startWatched(QProcess& process, const QStringList& arguments = {})
    {
        process.setProcessEnvironment(environment());
        process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        process.start(QStringLiteral(TARVO_EXECUTABLE), arguments);
        ASSERT_TRUE(process.waitForStarted());
    }
    // Reads the process's standard error into `errors` until `done` answers true or the process
    // ends; false when neither happened within a minute.
    static bool watch(QProcess& process, QString& errors, const std::function<bool()>& done)
    {
        return waitUntil(
            [&] {
                process.waitForReadyRead(50);
                errors += QString::fromLocal8Bit(process.readAllStandardError());
                return done() || process.state() == QProcess::NotRunning;
            },
            60'000);
    }
    QString stateFolder() const { return dataHome.path() + QStringLiteral("/Tarvo"); }

    QTemporaryDir dataHome;
    QTemporaryDir tmp;
};

// Other programs that open and close the catalogue over and over, as a backup tool, a file
// indexer or a script polling it do: shells that each run a sqlite3 query after another, until
// stop(). Each query is one process that opens the catalogue, reads it and closes it, and the last
// to close folds the log into the file.
class CataloguePollers final {
public:
    CataloguePollers(const QString& catalogue, int count, const QString& scratch)
        : stopFile_(scratch + QStringLiteral("/pollers.stop")),
          countFile_(scratch + QStringLiteral("/pollers.count"))
    {
        const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
        if (shell.isEmpty()) {
            unavailable_ = QStringLiteral("the sqlite3 shell is not installed");
            return;
        }
        const QString loop =
            QStringLiteral("while [ ! -e \"$1\" ]; do \"$2\" \"$3\" 'SELECT count(*) FROM assets;' "
                           ">/dev/null 2>&1; printf . >> \"$4\"; done");
        for (int i = 0; i < count; ++i) {
            auto& poller = pollers_.emplace_back(std::make_unique<QProcess>());
            poller->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), loop, QStringLiteral("poll"),
                                                      stopFile_, shell, catalogue, countFile_});
            if (!poller->waitForStarted()) {
                unavailable_ = QStringLiteral("a polling shell did not start");
                return;
            }
        }
    }
    ~CataloguePollers() { stop(); }
    CataloguePollers(const CataloguePollers&) = delete;
    CataloguePollers& operator=(const CataloguePollers&) = delete;

    const std::optional<QString>& unavailable() const { return unavailable_; }
    // The queries run so far.
    qint64 polls() const { return QFileInfo(countFile_).size(); }
    // Each shell ends once its query has ended: afterwards nothing of theirs has the catalogue open.
    void stop()
    {
        QFile(stopFile_).open(QIODevice::WriteOnly);
        for (const auto& poller : pollers_)
            if (!poller->waitForFinished(30'000)) {
                poller->kill();
                poller->waitForFinished();
            }
        pollers_.clear();
    }

private:
    QString stopFile_;
    QString countFile_;
    std::vector<std::unique_ptr<QProcess>> pollers_;
    std::optional<QString> unavailable_;
};

mode_t modeOf(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode;
}

TEST_F(TarvoProcess, TheLocalisationSwitchPrintsOneLineUnlessTheBenchmarkWins)
{
    const auto [status, output] =
        run(environment({{QStringLiteral("TARVO_L10N_SMOKE"), QStringLiteral("1")}}));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(QString::fromUtf8(output),
              QStringLiteral("L10N_SMOKE bundle=:/strings locale=en sample=Open Folder\u2026\n"));

    // The benchmark comes first; "x" is no metric, so it prints only the header and ends with 2.
    const auto [probeStatus, probeOutput] =
        run(environment({{QStringLiteral("TARVO_L10N_SMOKE"), QStringLiteral("1")},
                         {QStringLiteral("TARVO_PERF_PROBE"), QStringLiteral("x")}}));
    EXPECT_EQ(probeStatus, 2);
    EXPECT_EQ(probeOutput, "metric,run,label,value_ms\n");
}

TEST_F(TarvoProcess, OneInstanceTakesASecondLaunchsFoldersAndQuitsOnTerm)
{
    // An empty benchmark switch and any localisation value but "1" start the application.
    QProcess primary;
    start(primary, environment({{QStringLiteral("TARVO_PERF_PROBE"), QString()},
                                {QStringLiteral("TARVO_L10N_SMOKE"), QStringLiteral("yes")}}));
    const QString socket = stateFolder() + QStringLiteral("/instance.sock");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(socket); }, 60'000));
    EXPECT_EQ(modeOf(stateFolder()) & 07777, 0700u);
    EXPECT_EQ(modeOf(socket) & 077, 0u);

    // Answered only once the first instance runs its event loop.
    QTemporaryDir shoot;
    const auto [status, output] = run(environment(), {shoot.path()});
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(QFileInfo::exists(stateFolder() + QStringLiteral("/cull.sqlite")));

    terminate(primary);
    EXPECT_FALSE(QFileInfo::exists(socket));
}

TEST_F(TarvoProcess, ALinkedStateFolderFallsBackToAFreshTemporaryRootWithoutCatalogue)
{
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QFile::link(elsewhere.path(), stateFolder()));
    QProcess process;
    start(process, environment());
    const QString prefix = QStringLiteral("Tarvo-%1-").arg(process.processId());
    QString root;
    ASSERT_TRUE(waitUntil(
        [&] {
            const QStringList found =
                QDir(tmp.path()).entryList({prefix + u'*'}, QDir::Dirs | QDir::NoDotAndDotDot);
            if (!found.isEmpty())
                root = tmp.path() + u'/' + found.first();
            return !found.isEmpty();
        },
        60'000));
    EXPECT_EQ(modeOf(root) & 07777, 0700u);
    terminate(process);
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/cull.sqlite")));
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty()) << "nothing is written through the link";
}

// The state folder read-only (chmod 555): the application runs all the same, from that folder but
// without a catalogue (the window's banner says so; the window test sees it), says on standard
// error that later launches cannot reach it, and ends normally. Root is not stopped by
// permissions, so as root the application runs as the user "nobody", owner of the folders.
TEST_F(TarvoProcess, AReadOnlyStateFolderStillRunsTheWindowWithoutTheInstanceChannel)
{
    const QString shoot = tmp.path() + QStringLiteral("/Shoot");
    ASSERT_TRUE(QDir().mkpath(shoot));
    ASSERT_TRUE(QDir().mkpath(stateFolder()));
    QString program = QStringLiteral(TARVO_EXECUTABLE);
    QStringList arguments{shoot};
    if (::geteuid() == 0) {
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setpriv.isEmpty())
            GTEST_SKIP() << "running as root, whom a read-only folder does not stop, and no setpriv to run "
                            "the application as another user";
        for (const QString& folder : {dataHome.path(), tmp.path()})
            ASSERT_EQ(QProcess::execute(QStringLiteral("chown"),
                                        {QStringLiteral("-R"), QStringLiteral("65534:65534"), folder}),
                      0);
        arguments = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                QStringLiteral("--clear-groups"), program} +
                    arguments;
        program = setpriv;
    }
    ASSERT_EQ(::chmod(QFile::encodeName(stateFolder()).constData(), 0555), 0);

    // The rest of the user's folders in the temporary folder, where that user may write.
    const QString signposts = tmp.path() + QStringLiteral("/signposts.csv");
    QProcessEnvironment env = environment({{QStringLiteral("TARVO_SIGNPOST_PROBE"), signposts}});
    for (const char* name :
         {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString folder = tmp.path() + u'/' + QString::fromLatin1(name).toLower();
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), ::getuid() == 0 ? 65534 : ::getuid(),
                          ::getuid() == 0 ? 65534 : ::getgid()),
                  0);
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
        env.insert(QString::fromLatin1(name), folder);
    }

    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    ASSERT_TRUE(process.waitForStarted());
    QByteArray errors;
    const QByteArray note =
        "Could not listen on the instance socket: QLocalServer::listen: Permission denied "
        "\u2014 this window will not receive the folders of later launches.\n";
    ASSERT_TRUE(waitUntil(
        [&] {
            process.waitForReadyRead(50);
            errors += process.readAllStandardError();
            return errors.contains(note) || process.state() == QProcess::NotRunning;
        },
        60'000));
    EXPECT_TRUE(errors.contains(note)) << errors.toStdString();
    // The window's state opens the folder named on the command line and shows it.
    const auto opened = [&] {
        QFile file(signposts);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(",warm-open.first-publish,");
    };
    ASSERT_TRUE(waitUntil([&] { return opened() || process.state() != QProcess::Running; }, 60'000));
    ASSERT_EQ(process.state(), QProcess::Running) << errors.toStdString();
    EXPECT_TRUE(opened()) << "the application did not open the folder";
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(60'000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    // No catalogue was made. (The assistant's audit log makes the folder owner-only again as it
    // starts, as it does with any folder it keeps its files in; the catalogue was tried before.)
    EXPECT_FALSE(QFileInfo::exists(stateFolder() + QStringLiteral("/cull.sqlite")));
    ::chmod(QFile::encodeName(stateFolder()).constData(), 0700); // so that the folder can be removed
}

// A damaged catalogue is left as it was and the window runs without it; standard error names the
// file and what its check found, for whoever rescues it.
TEST_F(TarvoProcess, ADamagedCatalogueIsNamedOnStandardErrorWithWhatItsCheckFound)
{
    const std::map<std::string, QString> found{
        {"cut to half its size", QStringLiteral(", not a whole number of 4096-byte pages")},
        {"overwritten with random bytes",
         QStringLiteral("the catalogue file does not begin with an SQLite header")},
        {"emptied beside its log",
         QStringLiteral("the catalogue file is empty beside a write-ahead log of ")},
        {"every page but the first overwritten", QStringLiteral("the catalogue is damaged (quick check: ")},
    };
    ASSERT_TRUE(QDir().mkpath(stateFolder()));
    ASSERT_EQ(::chmod(QFile::encodeName(stateFolder()).constData(), 0700), 0);
    const QString catalogue = stateFolder() + QStringLiteral("/cull.sqlite");
    for (const test::CatalogueDamage& damage : test::catalogueDamages()) {
        SCOPED_TRACE(damage.name);
        ASSERT_TRUE(found.contains(damage.name));
        ASSERT_TRUE(test::writeCatalogueWithLog(catalogue));
        ASSERT_TRUE(damage.apply(catalogue));
        const QList<QByteArray> before = test::catalogueFileBytes(catalogue);

        QProcess process;
        ASSERT_NO_FATAL_FAILURE(startWatched(process));
        QString errors;
        const QString named =
            QStringLiteral("the catalogue ") + catalogue + QStringLiteral(" was not opened");
        ASSERT_TRUE(watch(process, errors, [&] { return errors.contains(named); }));
        terminate(process);
        errors += QString::fromLocal8Bit(process.readAllStandardError());
        EXPECT_TRUE(errors.contains(named)) << errors.toStdString();
        EXPECT_TRUE(errors.contains(found.at(damage.name))) << errors.toStdString();
        EXPECT_TRUE(test::catalogueFileBytes(catalogue) == before) << "the catalogue's files changed";
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(catalogue + suffix);
    }
}

// After a crash (the catalogue's log left beside it, here by a SIGKILL before each launch), four
// other programs open and close the catalogue over and over while the application starts: the
// catalogue opens at every launch, and this launch's own write reaches it; nothing was lost.
TEST_F(TarvoProcess, ACatalogueOtherProgramsOpenAndCloseOpensAtEveryLaunchAfterAKill)
{
    ASSERT_TRUE(QDir().mkpath(stateFolder()));
    ASSERT_EQ(::chmod(QFile::encodeName(stateFolder()).constData(), 0700), 0);
    const QString catalogue = stateFolder() + QStringLiteral("/cull.sqlite");
    ASSERT_TRUE(test::writeCatalogueWithLog(catalogue));
    CataloguePollers pollers(catalogue, 4, tmp.path());
    if (pollers.unavailable())
        GTEST_SKIP() << pollers.unavailable()->toStdString();

    const QString refused = QStringLiteral("the catalogue ") + catalogue + QStringLiteral(" was not opened");
    const QString waited =
        QStringLiteral("The catalogue is in use by another program \u2014 waiting for it\u2026");
    constexpr int launches = 20;
    int launchesThatWaited = 0;
    for (int launch = 1; launch <= launches; ++launch) {
        SCOPED_TRACE(launch);
        // Each launch opens a folder of its own, which the catalogue lists once the launch wrote it.
        const QString shoot = tmp.path() + QStringLiteral("/Shoot-%1").arg(launch);
        ASSERT_TRUE(QDir().mkpath(shoot));
        const auto listed = [&] {
            return test::catalogueNumber(catalogue, "SELECT COUNT(*) FROM recent_folders;").value_or(-1);
        };
        QProcess process;
        ASSERT_NO_FATAL_FAILURE(startWatched(process, {shoot}));
        QString errors;
        ASSERT_TRUE(watch(process, errors, [&] { return listed() == launch || errors.contains(refused); }))
            << errors.toStdString();
        ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
        ASSERT_TRUE(process.waitForFinished(60'000));
        errors += QString::fromLocal8Bit(process.readAllStandardError());
        ASSERT_FALSE(errors.contains(refused)) << errors.toStdString();
        ASSERT_EQ(listed(), launch) << "this launch's write did not reach the catalogue";
        launchesThatWaited += errors.contains(waited) ? 1 : 0;
    }
    pollers.stop();
    std::printf("%d of %d launches waited for another program; %lld queries of the others ran\n",
                launchesThatWaited, launches, static_cast<long long>(pollers.polls()));
    EXPECT_GT(pollers.polls(), launches) << "the other programs hardly ran";
    EXPECT_EQ(test::integrityOf(catalogue), QStringLiteral("ok"));
    EXPECT_EQ(test::decisionsIn(catalogue), 10);
}

// Another program keeps even readers out of the catalogue as the application starts: the start
// waits for it and says so on standard error, and once it lets go the catalogue opens.
TEST_F(TarvoProcess, ALaunchWaitsForAProgramThatKeepsTheCatalogueAndSaysSo)
{
    ASSERT_TRUE(QDir().mkpath(stateFolder()));
    ASSERT_EQ(::chmod(QFile::encodeName(stateFolder()).constData(), 0700), 0);
    const QString catalogue = stateFolder() + QStringLiteral("/cull.sqlite");
    ASSERT_TRUE(test::writeCatalogueWithLog(catalogue));
    test::CatalogueLock lock(catalogue, test::CatalogueLock::Keeps::readersOut);
    if (lock.unavailable())
        GTEST_SKIP() << lock.unavailable()->toStdString();

    const QString shoot = tmp.path() + QStringLiteral("/Shoot");
    ASSERT_TRUE(QDir().mkpath(shoot));
    QProcess process;
    ASSERT_NO_FATAL_FAILURE(startWatched(process, {shoot}));
    const QString waited =
        QStringLiteral("The catalogue is in use by another program \u2014 waiting for it\u2026 (") +
        catalogue + u')';
    QString errors;
    ASSERT_TRUE(watch(process, errors, [&] { return errors.contains(waited); }));
    ASSERT_TRUE(errors.contains(waited)) << errors.toStdString();
    lock.release();
    const auto listed = [&] {
        return test::catalogueNumber(catalogue, "SELECT COUNT(*) FROM recent_folders;").value_or(0);
    };
    ASSERT_TRUE(watch(process, errors, [&] { return listed() == 1; }));
    terminate(process);
    errors += QString::fromLocal8Bit(process.readAllStandardError());
    EXPECT_FALSE(errors.contains(QStringLiteral(" was not opened"))) << errors.toStdString();
    EXPECT_EQ(listed(), 1) << "the launch's write did not reach the catalogue";
    EXPECT_EQ(test::decisionsIn(catalogue), 10);
}

} // namespace
} // namespace tarvo
