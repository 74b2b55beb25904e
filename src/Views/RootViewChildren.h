#pragma once
// The views the root view hosts, one factory each, so that the root view includes none of them.

#include <QWidget>

namespace tarvo {

class AgentAccess;
class AppState;
class ChromeInkMonitor;
class ExportController;
class LoupeOverlayModel;
class SettingsController;
class ShortcutHelpController;

namespace RootViewChildren {

QWidget* makeGridView(AppState& appState);
QWidget* makeLoupeView(AppState& appState, LoupeOverlayModel& overlays, ChromeInkMonitor& chromeInk);
QWidget* makeCompareView(AppState& appState);
// The top bars; each places itself at the top of the workspace.
QWidget* makeLoupeTopBar(AppState& appState, LoupeOverlayModel& overlays);
// The compare bar takes the ink of the compare view's left pane, which it floats over.
QWidget* makeCompareTopBar(AppState& appState, QWidget* compareView);
QWidget* makeToolbar(AppState& appState, SettingsController& settings, ExportController& exportController);
QWidget* makeSearchOverlay(AppState& appState);
QWidget* makeStudioFeedbackOverlay(AppState& appState);

// The sheets' contents.
QWidget* makeSettingsView(AppState& appState, SettingsController& settings, AgentAccess* mcp);
QWidget* makeKeyboardShortcutsView(ShortcutHelpController& shortcuts);
QWidget* makeExportView(AppState& appState, ExportController& exportController);
QWidget* makeRelinkMissingView(AppState& appState);

} // namespace RootViewChildren

} // namespace tarvo
