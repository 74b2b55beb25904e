#include "App/TarvoScene.h"

#include "App/TarvoApp.h"
#include "App/WindowConsentPrompt.h"
#include "Indexer/Indexer.h"
#include "Input/KeyboardMonitor.h"
#include "MCP/TarvoMCPService.h"
#include "Platform/LiveCSVSink.h"
#include "QuaroUpdate/QuaroUpdateL10n.h"
#include "QuaroUpdate/QuaroUpdater.h"
#include "State/AppState.h"
#include "State/ExportController.h"
#include "State/SettingsController.h"
#include "State/ShortcutHelpController.h"
#include "State/StateTask.h"
#include "Store/CacheMaintenance.h"
#include "Store/DerivativeStore.h"
#include "Views/MainWindow.h"
#include "Views/RootView.h"
#include "Views/WindowStyling.h"

#include <QApplication>
#include <QDir>

#include <utility>

namespace tarvo {

TarvoScene::TarvoScene(TarvoApp& app, QObject* parent) : QObject(parent), m_app(app)
{
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance()))
        WindowStyling::styleApplication(*application);
    quaro::QuaroUpdater* updater = &m_app.updater();
    // The update package's own title; taking it checks the package's strings tables, so a broken
    // table stops the application here, at start-up.
    UpdateCommand update{quaro::QuaroUpdateL10n::tr(quaro::QuaroUpdateL10n::Key::checkForUpdates),
                         [updater] { return updater->canCheckForUpdates(); },
                         [updater] { updater->checkForUpdates(); },
                         [updater](QObject* context, std::function<void()> changed) {
                             QObject::connect(updater, &quaro::QuaroUpdater::canCheckForUpdatesChanged,
                                              context, std::move(changed));
                         }};
    // The MCP service, made with the application, gives the window's settings the agent access.
    m_window = std::make_unique<MainWindow>(m_app.appState(), SettingsController::shared(),
                                            ShortcutHelpController::shared(), ExportController::shared(),
                                            &m_app.mcp(), std::move(update));
    // The agent's destructive calls ask the user over the window's content.
    m_app.mcp().setConsentPrompt(std::make_shared<WindowConsentPrompt>(&m_window->rootView()));
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &TarvoScene::applicationStateChanged);
    connect(&m_app, &TarvoApp::externalOpenRequested, m_window.get(), &MainWindow::present);
}

TarvoScene::~TarvoScene()
{
    m_launchUpdateCheck.cancel();
}

void TarvoScene::show()
{
    m_window->show();
    runLaunchWork();
    startLaunchUpdateCheck();
}

QString TarvoScene::developmentOpenPath(const QString& value)
{
    if (value.isEmpty())
        return {};
    QString path = value;
    if (path == u"~")
        path = QDir::homePath();
    else if (path.startsWith(u"~/"))
        path = QDir::homePath() + path.mid(1);
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

void TarvoScene::runLaunchWork()
{
    AppState& appState = m_app.appState();
    Indexer::migrateLegacyCacheIfNeeded();
    m_app.keyboard().install();
    appState.recents().loadRecentFolders();
    // A folder opened from outside at launch wins over the development switch, once decided.
    if (const QString path = developmentOpenPath(qEnvironmentVariable("TARVO_OPEN")); !path.isEmpty()) {
        const auto openUnlessOpen = [&appState, path] {
            if (!appState.folder())
                appState.open(path);
        };
        if (m_app.externalOpenSettled().isFinished())
            openUnlessOpen();
        else
            StateTasks::whenFinished(&appState, m_app.externalOpenSettled(),
                                     [openUnlessOpen](const QFuture<void>&) { openUnlessOpen(); });
    }
    (void)CacheMaintenance::scheduleLaunchRecovery(DerivativeStore::cacheRoot());
    (void)appState.derivativeCache().enforceCacheLimit();
}

void TarvoScene::startLaunchUpdateCheck()
{
    // The outcome is of no interest here; only the right to cancel it is kept.
    if (std::exchange(m_launchUpdateCheckStarted, true))
        return;
    m_launchUpdateCheck = m_app.updater().checkForUpdatesAtLaunch();
}

void TarvoScene::applicationStateChanged(Qt::ApplicationState state)
{
    if (state == Qt::ApplicationActive)
        return;
    m_app.appState().flushResumeWrite();
    LiveCSVIO::flushAll();
}

} // namespace tarvo
