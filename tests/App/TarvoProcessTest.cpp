// The built application as a process: its environment switches, its state folder with the
// fallback, one instance per user with the hand-off of a second launch's folders, and quitting on
// a termination signal.

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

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
    QString stateFolder() const { return dataHome.path() + QStringLiteral("/Tarvo"); }

    QTemporaryDir dataHome;
    QTemporaryDir tmp;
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

} // namespace
} // namespace tarvo
