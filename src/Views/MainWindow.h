#pragma once
// The application's one window, titled "Quaro Select" in every language, the menu bar above the
// root view: 1280 × 860 at first where the screen holds it, never narrower than 1000 where the
// screen is that wide, and back at the size and place the user gave it at the next launch
// (WindowPlacement).

#include "Views/TarvoCommands.h"

#include <QMainWindow>
#include <QMargins>
#include <QTimer>

#include <memory>

class QScreen;
class QSettings;

namespace tarvo {

class AgentAccess;
class AppState;
class ExportController;
class RootView;
class SettingsController;
class ShortcutHelpController;

class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(AppState& appState, SettingsController& settings, ShortcutHelpController& shortcuts,
               ExportController& exportController, AgentAccess* mcp, UpdateCommand update,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    RootView& rootView() const { return *m_root; }
    const TarvoCommands& commands() const { return m_commands; }

    // Brings the window forward (a second launch or the desktop asked to open something).
    void present();

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    // Once the desktop has drawn its frame around the window, the frame too must fit the screen.
    void keepFrameInside();
    void savePlacement();
    QScreen* placementScreen() const;

    RootView* m_root;
    TarvoCommands m_commands;
    std::shared_ptr<QSettings> m_settings;
    QTimer m_saveSoon;
    QMargins m_frame;
    bool m_shown = false;
    bool m_watchesExposure = false;
};

} // namespace tarvo
