#include "App/TarvoApp.h"

#include "App/BundleInfo.h"
#include "App/UpdateChannel.h"
#include "App/UpdateTextServices.h"
#include "Concurrency/DetachedCall.h"
#include "Export/ExportRunsInFlight.h"
#include "Imaging/LoupePreviewCache.h"
#include "Indexer/InteractionMonitor.h"
#include "Input/KeyboardMonitor.h"
#include "Localization/L10n.h"
#include "MCP/TarvoMCPService.h"
#include "Platform/DesktopAppearance.h"
#include "Platform/SystemLog.h"
#include "QuaroUpdate/QuaroUpdater.h"
#include "State/AppState.h"
#include "Store/Database.h"
#include "Store/DerivativeStore.h"
#include "Views/ChromeEnvironment.h"
#include "Views/ExternalOpenHint.h"

#include <QCoreApplication>
#include <QEvent>
#include <QUrl>

#include <algorithm>
#include <cstdio>

namespace tarvo {

namespace {

// How long the quit waits for the settings file to be written.
constexpr std::chrono::milliseconds settingsWriteBound{1'000};

// What the user must be able to read after the fact: on standard error, where the launch from a
// terminal shows it, and in the system log.
void tellTheUser(const QString& line)
{
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
    SystemLog::error(QStringLiteral("persistence"), line);
}

} // namespace

TarvoApp::StateFolder TarvoApp::resolveStateFolder()
{
    if (auto production = TarvoStatePaths::production())
        if (production->prepare())
            return {*production, *production};
    // The fallback lies in the shared temporary folder: it is made here, exclusively, so that a
    // folder someone else placed under that name is never used. A clash asks for a new name.
    TarvoStatePaths fallback = TarvoStatePaths::unconfiguredFallback();
    for (int attempt = 0; attempt < 8 && !fallback.createFallbackRoot(); ++attempt)
        fallback = TarvoStatePaths::unconfiguredFallback();
    return {std::nullopt, fallback};
}

TarvoApp::TarvoApp(StateFolder stateFolder, const QList<QUrl>& openedURLs, QObject* parent)
    : QObject(parent), appDelegate_(std::make_unique<TarvoAppDelegate>()),
      stateFolder_(std::move(stateFolder)), endpointPaths_(std::string("/dev/null"))
{
    // The update package reads its texts with the application's strings reader and formatter.
    UpdateTextServices::install();
    // Open requests wait in the queue from the start; desktop open events join them.
    if (QCoreApplication* application = QCoreApplication::instance())
        application->installEventFilter(appDelegate_.get());
    appDelegate_->application(openedURLs);

    defaults_ = BundleInfo::standardUserDefaults();
    const std::optional<TarvoStatePaths>& production = stateFolder_.production;

    DerivativeStore::configureCacheRoot(stateFolder_.effective.derivativesURL());

    // A catalogue only in the real state folder; a failure leaves the application without one.
    // The window's banner says only that decisions are not saved; whoever rescues the file learns
    // from the log what was found wrong with it. Another program that holds the catalogue for a
    // while is waited for before the window shows, and standard error says why it is late.
    if (production) {
        const QString catalogue = production->databaseURL();
        const auto tellTheWait = [catalogue](bool waiting) {
            if (!waiting)
                return;
            const QString line =
                L10n::tr(
                    QStringLiteral("The catalogue is in use by another program \u2014 waiting for it\u2026"),
                    "Standard error while the start waits for a catalogue another program holds") +
                QStringLiteral(" (") + catalogue + u')';
            std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
            std::fflush(stderr);
        };
        if (auto opened = Database::open(catalogue, Database::openPatience, tellTheWait))
            database_ = std::move(*opened);
        else
            tellTheUser(QStringLiteral("the catalogue ") + catalogue +
                        QStringLiteral(" was not opened, so no decision of this session will be saved: ") +
                        opened.error().what());
    }

    std::optional<QString> exportLog;
    if (production)
        exportLog = production->exportLogURL();

    appState_ = std::make_unique<AppState>(database_, defaults_, exportLog, InteractionMonitor::shared());

    // Without the real state folder the endpoint lies where no file can ever be created.
    endpointPaths_ = quaro::MCPLocalEndpointPaths(
        production ? production->mcpApplicationSupportDirectory().toStdString() : std::string("/dev/null"));

    updater_ = std::make_unique<quaro::QuaroUpdater>(
        QStringLiteral("tarvo"), QUrl(BundleInfo::updateFeedURL()),
        UpdateChannel::feedChannel(BundleInfo::value(QStringLiteral("QUAROUpdateChannel"), defaults_.get())),
        false, quaro::QuaroUpdateLaunchCheckPolicy::checkOnce);

    mcp_ = std::make_unique<TarvoMCPService>(*appState_, endpointPaths_);

    keyboard_ = std::make_unique<KeyboardMonitor>(*appState_);

    // The chrome follows the desktop's contrast preference while the application runs.
    desktopAppearance_ = std::make_unique<DesktopAppearance>();
    ChromeAccessibility::shared().follow(*desktopAppearance_);

    appDelegate_->bindOpenDocuments([this](const QList<QUrl>& urls) { deliverExternalOpen(urls); });
}

TarvoApp::~TarvoApp()
{
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeEventFilter(appDelegate_.get());
    keyboard_.reset();
    mcp_.reset();
    appState_.reset();
    LoupePreviewCache::shared().waitForDecodes(std::chrono::seconds(2));
}

void TarvoApp::deliverExternalOpen(const QList<QUrl>& urls)
{
    // Decided off the GUI thread; the launch work waits for it before it looks at TARVO_OPEN, so
    // that a folder handed over at launch wins.
    externalOpenSettled_ = ExternalOpenDelivery::apply(urls, *appState_);
    // The window hears of it from the event loop: the launch's own items are replayed while this
    // object is still being built, before the window exists.
    QMetaObject::invokeMethod(
        this, [this] { Q_EMIT externalOpenRequested(); }, Qt::QueuedConnection);
}

bool TarvoApp::drainBeforeQuit(std::chrono::milliseconds bound)
{
    if (appState_->drainPersistenceBeforeQuit(bound))
        return true;
    // Lost decisions are the user's to hear of, not only the log's: what the quit says of the
    // write-ahead log next does not hold for them.
    if (const std::size_t lost = appState_->persistenceService().undeliveredDecisionCount(); lost > 0)
        tellTheUser(
            QStringLiteral("quit: %1 did not reach the catalogue %2 in time (the disk did not answer, "
                           "or another program kept the catalogue locked), so %3 not saved; the "
                           "system log names each")
                .arg(lost == 1 ? QStringLiteral("1 decision") : QStringLiteral("%1 decisions").arg(lost),
                     database_ ? database_->storeURL().value_or(QString()) : QString(),
                     lost == 1 ? QStringLiteral("it is") : QStringLiteral("they are")));
    SystemLog::error(
        QStringLiteral("persistence"),
        QStringLiteral("quit failed — the decision did not reach disk: the catalogue did not confirm "
                       "the last writes in time"));
    return false;
}

bool TarvoApp::finishBeforeProcessEnd(std::chrono::steady_clock::time_point runsDeadline,
                                      std::chrono::milliseconds drainBound,
                                      std::chrono::milliseconds checkpointBound)
{
    // The settings are written once, below, on a thread of their own: the write they asked for
    // themselves when they last changed must not come on this thread, in the assistant's wait.
    QCoreApplication::removePostedEvents(defaults_.get(), QEvent::UpdateRequest);
    // The assistant's waiting calls hear their refusals, and have their verdicts on record, before
    // the connection goes with the process.
    (void)mcp_->finishForQuit(std::chrono::steady_clock::now() + TarvoMCPService::quitBound);
    ExportRunsInFlight::shared().stopForQuit(); // they wind down while the lane drains
    const bool drained = drainBeforeQuit(drainBound);
    // The settings file may lie on a disk that does not answer either (a home folder on a share
    // that stopped): it is written on a thread of its own while the runs finish and the log is
    // folded, and waited for only until its bound has passed. Nothing else touches the settings
    // from here on.
    const auto settingsDeadline = std::chrono::steady_clock::now() + settingsWriteBound;
    const auto settingsWritten = DetachedCall::start([defaults = defaults_] { defaults->sync(); });
    (void)ExportRunsInFlight::shared().finishForQuit(runsDeadline);
    (void)checkpointCatalogueBeforeQuit(checkpointBound);
    if (!DetachedCall::cameBackBy(settingsWritten, settingsDeadline))
        SystemLog::error(QStringLiteral("settings"),
                         QStringLiteral("quit: the settings file did not answer in time; its last "
                                        "changes may be lost"));
    return drained;
}

bool TarvoApp::checkpointCatalogueBeforeQuit(std::chrono::milliseconds bound)
{
    if (!database_)
        return true;
    // A reader of another program (a backup, a sqlite3 shell) may hold the log for a moment: the
    // fold waits for it for most of the bound. The fold runs on a thread of its own, which nobody
    // joins, so a disk that stopped answering holds the quit no longer than the bound; the process
    // ends moments after, whether or not the fold came back.
    const auto patience = std::max(bound - bound / 4, std::chrono::milliseconds(0));
    const auto folded = DetachedCall::within(
        bound, [database = database_, patience] { return database->checkpointWriteAheadLog(patience); });
    QString failure;
    if (!folded)
        failure = QStringLiteral("the disk did not answer in time");
    else if (!*folded)
        failure = folded->error().what();
    else if (!(*folded)->fileIsWhole)
        failure = QStringLiteral("another program was still reading the catalogue");
    // A log that could not be emptied while the file holds every frame of it loses nothing when
    // the file is taken alone.
    if (failure.isEmpty())
        return true;
    const QString catalogue = database_->storeURL().value_or(QStringLiteral("cull.sqlite"));
    tellTheUser(QStringLiteral("quit: the catalogue\u2019s write-ahead log ") + catalogue +
                QStringLiteral("-wal was not folded into ") + catalogue + QStringLiteral(" (") + failure +
                QStringLiteral("): the latest decisions are kept in that log, so copy ") + catalogue +
                QStringLiteral(" only together with its -wal and -shm files; the next quit folds the log"));
    return false;
}

} // namespace tarvo
