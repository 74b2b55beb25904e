#pragma once
// The application's one window, titled "Quaro Select" in every language: 1280 × 860 at first and
// never narrower than 1000, the menu bar above the root view.

#include "Views/TarvoCommands.h"

#include <QMainWindow>

namespace tarvo {

class AppState;
class ExportController;
class RootView;
class SettingsController;
class ShortcutHelpController;
class TarvoMCPService;

class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int defaultWidth = 1280;
    static constexpr int defaultHeight = 860;
    static constexpr int minimumWindowWidth = 1000;

    MainWindow(AppState& appState, SettingsController& settings, ShortcutHelpController& shortcuts,
               ExportController& exportController, TarvoMCPService* mcp, UpdateCommand update,
               QWidget* parent = nullptr);

    RootView& rootView() const { return *m_root; }
    const TarvoCommands& commands() const { return m_commands; }

    // Brings the window forward (a second launch or the desktop asked to open something).
    void present();

private:
    RootView* m_root;
    TarvoCommands m_commands;
};

} // namespace tarvo
