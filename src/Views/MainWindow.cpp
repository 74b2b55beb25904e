#include "Views/MainWindow.h"

#include "Localization/L10n.h"
#include "Views/RootView.h"
#include "Views/WindowStyling.h"

namespace tarvo {

MainWindow::MainWindow(AppState& appState, SettingsController& settings, ShortcutHelpController& shortcuts,
                       ExportController& exportController, TarvoMCPService* mcp, UpdateCommand update,
                       QWidget* parent)
    : QMainWindow(parent), m_root(new RootView(appState, settings, shortcuts, exportController, mcp))
{
    setWindowTitle(L10n::appName()); // shown as it is, never looked up
    resize(defaultWidth, defaultHeight);
    setMinimumWidth(minimumWindowWidth);
    setCentralWidget(m_root);
    m_commands = TarvoCommands::install(*this, appState, std::move(update));
    WindowStyling::styleWindow(this);
}

void MainWindow::present()
{
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

} // namespace tarvo
