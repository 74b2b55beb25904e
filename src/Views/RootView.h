#pragma once
// The whole content of the application's window. It decides four things from the central state:
// which screen fills the window (the open screen while no folder is open, else the workspace);
// how the workspace is layered (backdrop, grid, a second backdrop, loupe, compare, the top bar of
// the mode, the search panel, four toasts and the drop highlight, bottom to top); which banner
// runs across the top; and which sheets are presented. It owns, for the life of the window, the
// loupe's overlay model and chrome-ink monitor, so leaving the loupe and coming back finds the
// same overlay switches and inks.
//
// Nothing is animated here: layers appear, disappear and change at once; animations the children
// declare are their own.

#include "State/ExportController.h"
#include "State/RelinkMissingController.h"
#include "State/SettingsController.h"
#include "State/ShortcutHelpController.h"
#include "Views/OpenView.h"
#include "Views/RootViewBanner.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <memory>

class QDialog;

namespace tarvo {

class AgentAccess;
class AppState;
class ChromeInkMonitor;
class LoupeOverlayModel;
class WorkspaceBackdrop;

class RootView final : public QWidget {
    Q_OBJECT
public:
    // The workspace's layers, bottom to top.
    enum class Layer {
        backdrop,
        grid,
        coverBackdrop, // over the inert grid while the loupe or compare shows
        loupe,
        compare,
        topBar,
        search,
        cullFeedback,
        studioFeedback,
        compareNotice,
        externalOpenHint,
        dropHighlight,
    };
    static constexpr int layerCount = 12;
    enum class TopBar { none, toolbar, loupe, compare };
    enum class Sheet { settings, shortcuts, exportSheet, relinkMissing };

    // `mcp` is only handed to the settings sheet.
    RootView(AppState& appState, SettingsController& settings, ShortcutHelpController& shortcuts,
             ExportController& exportController, AgentAccess* mcp, QWidget* parent = nullptr);
    ~RootView() override;

    AppState& appState() const { return m_appState; }

    // The open screen while no folder is open, else none.
    OpenView* openView() const { return m_openView; }
    // The workspace while a folder is open, else none.
    QWidget* workspace() const { return m_workspace; }
    // A layer of the workspace, none while absent.
    QWidget* layer(Layer layer) const;
    TopBar topBar() const { return m_topBarKind; }
    // True in the grid, false in the loupe and in compare.
    bool showsContactSheet() const;
    bool isDropTargeted() const { return m_dropTargeted; }

    RootBannerChoice banner() const { return m_bannerChoice; }
    QWidget* bannerWidget() const { return m_banner; }

    // The sheet's window while presented, else none.
    QDialog* sheet(Sheet sheet) const;

    // Created on first use; live as long as the root view.
    LoupeOverlayModel& loupeOverlays();
    ChromeInkMonitor& loupeChromeInk();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void refreshScreen();
    void refreshWorkspaceLayers();
    void refreshBanner();
    void layoutWorkspace();
    void placeLayer(Layer layer, QWidget* widget);
    void layoutBanner();
    void setLayer(Layer layer, QWidget* widget);
    void removeLayer(Layer layer);
    void setDropTargeted(bool targeted);
    // Presents the sheet while the controller's flag is up; closing the sheet lowers the flag.
    template <class Controller>
    void bindSheet(Sheet sheet, Controller& controller, std::function<QWidget*()> makeContent);
    // Once a sheet has gone, the window takes the keyboard back.
    void returnKeyboardToWindow();
    void presentSheet(Sheet sheet, bool open, std::function<void(bool)> setOpen,
                      const std::function<QWidget*()>& makeContent);

    AppState& m_appState;
    SettingsController& m_settings;
    ShortcutHelpController& m_shortcuts;
    ExportController& m_export;
    AgentAccess* m_mcp;
    RelinkMissingController& m_relinkMissing;

    std::unique_ptr<LoupeOverlayModel> m_loupeOverlays;
    std::unique_ptr<ChromeInkMonitor> m_loupeChromeInk;

    QPointer<OpenView> m_openView;
    QPointer<QWidget> m_workspace;
    std::array<QPointer<QWidget>, layerCount> m_layers;
    TopBar m_topBarKind = TopBar::none;
    bool m_dropTargeted = false;

    RootBannerChoice m_bannerChoice;
    QPointer<QWidget> m_banner;

    std::array<QPointer<QDialog>, 4> m_sheets;
};

} // namespace tarvo
