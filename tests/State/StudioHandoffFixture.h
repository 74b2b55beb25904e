#pragma once
// A studio of the test's own for the hand-off tests: its desktop entry in the user's applications
// folder, the system's data folders pointing at an empty one, and a state whose launches are held
// for the test to release.

#include "State/AppState.h"
#include "State/StudioApplication.h"
#include "State/StudioHandoff.h"
#include "State/StudioLaunchReducer.h"
#include "support/AppStateHarness.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <sys/types.h>
#include <vector>

namespace tarvo {

class StudioHandoffTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedDataDirs = qgetenv("XDG_DATA_DIRS");
        qputenv("XDG_DATA_DIRS", QFile::encodeName(systemData.path()));
        dataHome = qEnvironmentVariable("XDG_DATA_HOME");
        entry = dataHome + QStringLiteral("/applications/com.quaro.photo.desktop");
        inbox = dataHome + QStringLiteral("/Vesk/handoff-inbox");
        shoot = QDir::homePath() + QStringLiteral("/shoot");
        fresh();
    }
    void TearDown() override { qputenv("XDG_DATA_DIRS", savedDataDirs); }

    // A new state and no studio yet; launches are held for the test to release.
    void fresh()
    {
        QDir(dataHome + QStringLiteral("/applications")).removeRecursively();
        QDir(dataHome + QStringLiteral("/Vesk")).removeRecursively();
        harness = std::make_unique<test::AppStateHarness>(test::AppStateHarness::Options{false, nullptr, {}});
        state = harness->state.get();
        launchedApps.clear();
        completions.clear();
        wakes = 0;
        state->studioHandoff().setServices({
            [this](const QString& app, StudioHandoffProtocol, StudioApplication::LaunchDone done) {
                launchedApps << app;
                completions.push_back(std::move(done));
            },
            [this] { ++wakes; },
        });
    }

    void installStudio(const QByteArray& keys = "X-Quaro-Studio-Handoff-Version=2\n",
                       const QByteArray& exec = "quaro-photo %U")
    {
        ASSERT_TRUE(test::writeFile(
            entry, "[Desktop Entry]\nType=Application\nName=Quaro Photo\nExec=" + exec + "\n" + keys));
    }
    QStringList files(int count) const
    {
        QStringList paths;
        for (int i = 0; i < count; ++i)
            paths << shoot + QStringLiteral("/IMG_%1.RAF").arg(i);
        return paths;
    }
    QStringList requests() const { return QDir(inbox).entryList(QDir::Files | QDir::Hidden); }
    // Lets every write finish and its result arrive.
    bool settled(std::uint64_t generation)
    {
        return test::waitUntil([&] {
            const StudioLaunchReducer& queue = state->studioHandoff().launchState();
            return (queue.pending && queue.pending->generation == generation) ||
                   (queue.inFlight && queue.inFlight->generation == generation);
        });
    }
    void release(int launch, bool launched)
    {
        StudioApplication::LaunchDone done = std::move(completions[launch]);
        done(launched);
    }
    // The processes a stub studio or service noted in the file at `path`, one process id a line.
    static QList<pid_t> notedProcesses(const QString& path)
    {
        QList<pid_t> pids;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& line : file.readAll().split('\n'))
                if (const int pid = line.toInt(); pid > 0)
                    pids << pid;
        return pids;
    }

    QTemporaryDir systemData;
    QByteArray savedDataDirs;
    QString dataHome, entry, inbox, shoot;
    std::unique_ptr<test::AppStateHarness> harness;
    AppState* state = nullptr;
    QStringList launchedApps;
    std::vector<StudioApplication::LaunchDone> completions;
    int wakes = 0;
};

} // namespace tarvo
