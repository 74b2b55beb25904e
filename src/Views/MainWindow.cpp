#include "Views/MainWindow.h"

#include "Localization/L10n.h"
#include "State/AppState.h"
#include "Views/RootView.h"
#include "Views/WindowPlacement.h"
#include "Views/WindowStyling.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWindow>

namespace tarvo {

MainWindow::MainWindow(AppState& appState, SettingsController& settings, ShortcutHelpController& shortcuts,
                       ExportController& exportController, AgentAccess* mcp, UpdateCommand update,
                       QWidget* parent)
    : QMainWindow(parent), m_root(new RootView(appState, settings, shortcuts, exportController, mcp)),
      m_settings(appState.defaults())
{
    setWindowTitle(L10n::appName()); // shown as it is, never looked up
    setCentralWidget(m_root);
    m_commands = TarvoCommands::install(*this, appState, std::move(update));
    WindowStyling::styleWindow(this);
    // Moving and resizing come in bursts; the place is written once the window has settled.
    m_saveSoon.setSingleShot(true);
    m_saveSoon.setInterval(400);
    connect(&m_saveSoon, &QTimer::timeout, this, &MainWindow::savePlacement);
    place();
}

MainWindow::~MainWindow()
{
    // A quit right after the last move or resize still keeps it.
    if (m_saveSoon.isActive())
        savePlacement();
}

QScreen* MainWindow::placementScreen() const
{
    if (m_settings)
        if (const auto saved = WindowPlacement::load(*m_settings))
            if (QScreen* screen = QGuiApplication::screenAt(saved->geometry.center()))
                return screen;
    return QGuiApplication::primaryScreen();
}

void MainWindow::place()
{
    QScreen* screen = placementScreen();
    if (!screen) {
        resize(WindowPlacement::defaultSize);
        setMinimumWidth(WindowPlacement::minimumWidth);
        return;
    }
    const QRect available = screen->availableGeometry();
    setMinimumWidth(WindowPlacement::minimumWidthOn(available, m_frame));
    const auto saved = m_settings ? WindowPlacement::load(*m_settings) : std::nullopt;
    setGeometry(saved ? WindowPlacement::restored(saved->geometry, available, m_frame)
                      : WindowPlacement::first(available, m_frame));
    if (saved && saved->maximized)
        setWindowState(windowState() | Qt::WindowMaximized);
}

void MainWindow::keepFrameInside()
{
    const QMargins frame(geometry().left() - frameGeometry().left(), geometry().top() - frameGeometry().top(),
                         frameGeometry().right() - geometry().right(),
                         frameGeometry().bottom() - geometry().bottom());
    if (frame == m_frame || isMaximized() || isFullScreen())
        return;
    m_frame = frame;
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    setMinimumWidth(WindowPlacement::minimumWidthOn(available, m_frame));
    if (!available.contains(frameGeometry()))
        setGeometry(WindowPlacement::restored(geometry(), available, m_frame));
}

void MainWindow::savePlacement()
{
    if (!m_settings || !m_shown)
        return;
    WindowPlacement::save(*m_settings, {normalGeometry(), isMaximized()});
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    m_shown = true;
    // The desktop reports its frame once the window is mapped. A window manager frames the window
    // before it maps it, and need not move it while doing so (the title bar then sits above the
    // screen's top edge with no move to tell of it): each exposure is a moment the frame is known.
    if (QWindow* handle = windowHandle(); handle && !m_watchesExposure) {
        handle->installEventFilter(this);
        m_watchesExposure = true;
    }
    QTimer::singleShot(0, this, &MainWindow::keepFrameInside);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == windowHandle() && event->type() == QEvent::Expose)
        QTimer::singleShot(0, this, &MainWindow::keepFrameInside);
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    keepFrameInside();
    if (m_shown)
        m_saveSoon.start();
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (m_shown)
        m_saveSoon.start();
}

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && m_shown)
        m_saveSoon.start();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    m_saveSoon.stop();
    savePlacement();
    QMainWindow::closeEvent(event);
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
