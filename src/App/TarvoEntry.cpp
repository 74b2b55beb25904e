#include "App/TarvoEntry.h"

#include "App/InstanceChannel.h"
#include "App/QuitSignals.h"
#include "App/TarvoApp.h"
#include "App/TarvoScene.h"
#include "Localization/L10n.h"
#include "MCP/TarvoMCPService.h"
#include "Platform/ProcessEnd.h"
#include "Platform/SystemLog.h"
#include "Probe/GridBuildProbe.h"
#include "Probe/LiveCSVProbes.h"
#include "Probe/PerfProbeRunner.h"
#include "Store/DerivativeStore.h"

#include <QApplication>
#include <QDir>
#include <QProcessEnvironment>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tarvo::TarvoEntry {
namespace {

// How long quitting may wait for the catalogue to confirm the last decisions.
constexpr std::chrono::milliseconds quitDrainBound{10'000};
// How long quitting lets export and copy runs finish what they had started: short, because a run
// on a drive that stopped answering never finishes, and the process ends moments after the request.
constexpr std::chrono::milliseconds quitRunsBound{1'000};
// How long quitting waits, counted from its start, for the instance socket's file to be removed.
constexpr std::chrono::milliseconds quitSocketBound{500};
// How long quitting waits for the catalogue's write-ahead log to be folded into its file: a few
// milliseconds on a disk that answers, most of it while another program's reader holds the log.
constexpr std::chrono::milliseconds quitCheckpointBound{2'000};
// How long the quit may take as a whole: the assistant's farewell, the drain and the fold, one
// after the other, and a moment more.
constexpr std::chrono::milliseconds quitWholeBound =
    TarvoMCPService::quitBound + quitDrainBound + quitCheckpointBound + std::chrono::milliseconds(1'000);

[[noreturn]] void runBenchmark(const QString& metric)
{
    const TarvoApp::StateFolder folder = TarvoApp::resolveStateFolder();
    DerivativeStore::configureCacheRoot(folder.effective.derivativesURL());
    if (metric == u"grid-build")
        GridBuildProbe::armProcessStart();
    PerfProbe::runAndExit();
}

[[noreturn]] void printLocalizationDiagnostic()
{
    const QString sample = L10n::tr(QStringLiteral("Open Folder\u2026"), "l10n smoke sample");
    const QStringList localizations = L10n::preferredLocalizations();
    const QString locale = localizations.isEmpty() ? QStringLiteral("none") : localizations.first();
    const QByteArray line =
        (QStringLiteral("L10N_SMOKE bundle=") % L10n::resourceBundle() % QStringLiteral(" locale=") % locale %
         QStringLiteral(" sample=") % sample % u'\n')
            .toUtf8();
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fflush(stdout);
    std::exit(0);
}

// The items named on the command line (paths, or file URLs as a desktop entry may pass them).
QList<QUrl> commandLineURLs(const QStringList& arguments)
{
    QList<QUrl> urls;
    bool options = true;
    for (const QString& argument : arguments.mid(1)) {
        if (options && argument == u"--") {
            options = false;
            continue;
        }
        if (options && argument.startsWith(u'-'))
            continue;
        if (argument.startsWith(u"file:"))
            urls.append(QUrl(argument));
        else
            urls.append(QUrl::fromLocalFile(QDir::current().absoluteFilePath(argument)));
    }
    return urls;
}

} // namespace

int main(int argc, char** argv)
{
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (const QString metric = environment.value(QStringLiteral("TARVO_PERF_PROBE")); !metric.isEmpty())
        runBenchmark(metric);
    if (environment.contains(QStringLiteral("TARVO_L10N_SMOKE")) &&
        environment.value(QStringLiteral("TARVO_L10N_SMOKE")) == u"1")
        printLocalizationDiagnostic();

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarvo"));
    QApplication::setApplicationVersion(QStringLiteral(TARVO_VERSION));
    // From here on a termination request ends the process through the event loop, however early
    // it comes: the byte waits in the pipe until the loop runs.
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &application, &QuitSignals::quitApplication,
                     Qt::QueuedConnection);
    const QList<QUrl> opened = commandLineURLs(QApplication::arguments());

    TarvoApp::StateFolder stateFolder = TarvoApp::resolveStateFolder();
    std::unique_ptr<InstanceChannel> instance;
    if (stateFolder.production) {
        InstanceChannel::Claim claim = InstanceChannel::claim(*stateFolder.production, opened);
        switch (claim.role) {
        case InstanceChannel::Role::handedOff:
            return 0;
        case InstanceChannel::Role::failed:
            std::fprintf(stderr, "%s\n", claim.error.toLocal8Bit().constData());
            return 1;
        case InstanceChannel::Role::alone:
            // Only the hand-off is lost: while the lock is held, a later launch says that this one
            // did not answer.
            std::fprintf(stderr, "%s\n",
                         (claim.error + QStringLiteral(" — this window will not receive the folders of later "
                                                       "launches."))
                             .toLocal8Bit()
                             .constData());
            instance = std::move(claim.channel);
            break;
        case InstanceChannel::Role::primary:
            instance = std::move(claim.channel);
            break;
        }
    }
    // Only the process that runs the window arms the live probes: a second launch that hands its
    // folders over must not replace the running instance's files with empty ones.
    LiveCSVProbes::armIfRequested();

    TarvoApp app(std::move(stateFolder), opened);
    TarvoScene scene(app);
    if (instance)
        QObject::connect(instance.get(), &InstanceChannel::openRequested, &app.appDelegate(),
                         &TarvoAppDelegate::application);

    scene.show();

    const int status = application.exec();
    const auto quitStarted = std::chrono::steady_clock::now();
    // Every step below waits within a bound of its own. Should one wait on a disk all the same
    // (standard error written to a share that stopped, say), the process ends once the bounds of
    // them all have passed.
    std::thread([deadline = quitStarted + quitWholeBound] {
        std::this_thread::sleep_until(deadline);
        SystemLog::error(QStringLiteral("persistence"),
                         QStringLiteral("quit: a disk did not answer within the quit's bounds; the "
                                        "process ends all the same"));
        ProcessEnd::now(1);
    }).detach();
    // A launch from now on finds nobody to hand its folders to; it waits for the state folder's
    // lock, which goes once this process has ended and its files are closed, and opens a window
    // of its own.
    if (instance)
        instance->stopListening();
    const bool drained =
        app.finishBeforeProcessEnd(quitStarted + quitRunsBound, quitDrainBound, quitCheckpointBound);
    // The socket file was removed meanwhile, unless the state folder's disk did not answer.
    if (instance)
        (void)instance->waitUntilStopped(quitStarted + quitSocketBound);
    // The live probes' last rows reach their files however the process ends.
    LiveCSVProbes::flush();
    std::fflush(nullptr);
    // What had to be kept is kept. The process ends here, without the teardown of the window, the
    // state and the pools: that teardown joins every worker, and a worker reading a photo, a
    // thumbnail or a folder from a drive that stopped answering cannot be joined until the drive
    // answers, however long that takes. Nor does it wait to close the catalogue's files and the
    // others it holds open: their keeper closes them once their disk answers, and lets go of the
    // lock on the state folder last.
    ProcessEnd::now(drained ? status : 1); // a write that hangs must not hold the process either
}

} // namespace tarvo::TarvoEntry
