#pragma once
// The application's one window scene: the window with the root view and the menus, the launch
// work run when the window's content is shown, the launch-time update check, and the flush when
// the application stops being the active one (focus lost, hidden), its only flush before it may be
// suspended or quit.

#include "QuaroUpdate/QuaroLaunchUpdateCheckCoordinator.h"

#include <QFuture>
#include <QObject>

#include <memory>

namespace tarvo {

class MainWindow;
class TarvoApp;

class TarvoScene final : public QObject {
    Q_OBJECT
public:
    explicit TarvoScene(TarvoApp& app, QObject* parent = nullptr);
    ~TarvoScene() override;

    MainWindow& window() const { return *m_window; }

    // Shows the window, then runs the launch work and starts the launch update check.
    void show();

    // In order: the legacy cache migration, the keyboard monitor (installed once), the recent
    // folders, the folder named by TARVO_OPEN when none is open, the derivative cache's launch
    // recovery, and the cache-limit check, which is not waited for.
    void runLaunchWork();
    // The launch update check, once per scene; the scene keeps its future and cancels it when the
    // window's content goes away.
    void startLaunchUpdateCheck();
    QFuture<quaro::QuaroUpdateLaunchCheckOutcome> launchUpdateCheck() const { return m_launchUpdateCheck; }

    // Leaving the active state writes the pending resume point and the live CSV sinks' rows now.
    void applicationStateChanged(Qt::ApplicationState state);

    // TARVO_OPEN's value as a path: a leading "~" stands for the home folder, a relative path is
    // taken from the current folder; empty for an empty value.
    static QString developmentOpenPath(const QString& value);

private:
    TarvoApp& m_app;
    std::unique_ptr<MainWindow> m_window;
    QFuture<quaro::QuaroUpdateLaunchCheckOutcome> m_launchUpdateCheck;
    bool m_launchUpdateCheckStarted = false;
};

} // namespace tarvo
