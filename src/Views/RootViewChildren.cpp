/*
 * Creates the concrete views with new and returns them as plain QWidget pointers. No parent is
 * passed, so a returned widget belongs to the caller until it is put into a widget tree. Models
 * and controllers are only handed on to the constructors. The one order that matters is that the
 * compare view exists before its top bar.
 */
#include "Views/RootViewChildren.h"

#include "Views/CompareTopBar.h"
#include "Views/CompareView.h"
#include "Views/ExportView.h"
#include "Views/GridView.h"
#include "Views/KeyboardShortcutsView.h"
#include "Views/LoupeTopBar.h"
#include "Views/LoupeView.h"
#include "Views/RelinkMissingView.h"
#include "Views/SearchOverlay.h"
#include "Views/SettingsView.h"
#include "Views/StudioFeedbackOverlay.h"
#include "Views/TarvoToolbar.h"

namespace tarvo {

namespace RootViewChildren {

QWidget* makeGridView(AppState& appState)
{
    return new GridView(appState);
}

QWidget* makeLoupeView(AppState& appState, LoupeOverlayModel& overlays, ChromeInkMonitor& chromeInk)
{
    return new LoupeView(appState, &overlays, &chromeInk);
}

QWidget* makeCompareView(AppState& appState)
{
    return new CompareView(appState);
}

QWidget* makeLoupeTopBar(AppState& appState, LoupeOverlayModel& overlays)
{
    return new LoupeTopBar(appState, &overlays);
}

// The cast gives null for a null pointer and for a widget that is not a CompareView; the bar is
// then returned without an ink source set here, so pass the widget made by makeCompareView.
QWidget* makeCompareTopBar(AppState& appState, QWidget* compareView)
{
    auto* bar = new CompareTopBar(appState);
    // The bar floats over the left pane: it draws with the ink measured under that pane's top.
    if (auto* compare = qobject_cast<CompareView*>(compareView))
        bar->setInkSource(compare->leftChromeInk());
    return bar;
}

QWidget* makeToolbar(AppState& appState, SettingsController& settings, ExportController& exportController)
{
    return new TarvoToolbar(appState, settings, exportController);
}

QWidget* makeSearchOverlay(AppState& appState)
{
    return new SearchOverlay(appState);
}

QWidget* makeStudioFeedbackOverlay(AppState& appState)
{
    return new StudioFeedbackOverlay(appState);
}

// mcp is forwarded unchecked, null included.
QWidget* makeSettingsView(AppState& appState, SettingsController& settings, AgentAccess* mcp)
{
    return new SettingsView(appState, settings, mcp);
}

QWidget* makeKeyboardShortcutsView(ShortcutHelpController& shortcuts)
{
    return new KeyboardShortcutsView(shortcuts);
}

QWidget* makeExportView(AppState& appState, ExportController& exportController)
{
    return new ExportView(appState, exportController);
}

QWidget* makeRelinkMissingView(AppState& appState)
{
    return new RelinkMissingView(appState);
}

} // namespace RootViewChildren

} // namespace tarvo
