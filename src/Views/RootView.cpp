#include "Views/RootView.h"

#include "Localization/L10n.h"
#include "State/AppState.h"
#include "Views/ChromeEnvironment.h"
#include "Views/ChromeInkMonitor.h"
#include "Views/CompareFeedbackOverlay.h"
#include "Views/DesignSystem.h"
#include "Views/ExternalOpenHint.h"
#include "Views/LoupeOverlayModel.h"
#include "Views/OpenView.h"
#include "Views/ReaderNotification.h"
#include "Views/RootViewChildren.h"
#include "Views/TarvoFeedbackOverlay.h"
#include "Views/WorkspaceBackdrop.h"
#include "Views/WorkspaceKeyboardFocus.h"

#include <QApplication>
#include <QDialog>
#include <QResizeEvent>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tarvo {

namespace {

constexpr int index(RootView::Layer layer)
{
    return static_cast<int>(layer);
}

// Layers up to the loupe fill the workspace; the others take the size they ask for, at the top
// centre.
constexpr bool isStretched(RootView::Layer layer)
{
    return index(layer) <= index(RootView::Layer::loupe);
}

// A widget that goes away may be the one whose click made it go: it is hidden now and deleted
// once control is back in the event loop.
void discard(QWidget* widget)
{
    if (!widget)
        return;
    ReaderNotification::leaving(*widget);
    widget->hide();
    widget->deleteLater();
}

// The workspace itself: a plain area the layers lie in.
class WorkspaceArea final : public QWidget {
public:
    explicit WorkspaceArea(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }
};

} // namespace

RootView::RootView(AppState& appState, SettingsController& settings, ShortcutHelpController& shortcuts,
                   ExportController& exportController, AgentAccess* mcp, QWidget* parent)
    : QWidget(parent), m_appState(appState), m_settings(settings), m_shortcuts(shortcuts),
      m_export(exportController), m_mcp(mcp), m_relinkMissing(RelinkMissingController::shared())
{
    // A reader hears of the layers once they are placed in the window, not while they are built.
    ReaderNotification::install();
    // An agent's destructive call asks the user over this window.

    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::panelBG());
    setPalette(palette);

    for (auto signal :
         {&AppState::folderChanged, &AppState::viewChanged, &AppState::compareChanged,
          &AppState::isSearchPresentedChanged, &AppState::selectionIndexChanged, &AppState::appliedChanged,
          &AppState::assetsChanged, &AppState::persistenceWriteFailedChanged, &AppState::relinkOfferChanged,
          &AppState::openErrorChanged, &AppState::folderNoticeChanged,
          &AppState::missingPhotoDecisionsChanged})
        connect(&m_appState, signal, this, &RootView::refresh);

    bindSheet(Sheet::settings, m_settings,
              [this] { return RootViewChildren::makeSettingsView(m_appState, m_settings, m_mcp); });
    bindSheet(Sheet::shortcuts, m_shortcuts,
              [this] { return RootViewChildren::makeKeyboardShortcutsView(m_shortcuts); });
    bindSheet(Sheet::exportSheet, m_export,
              [this] { return RootViewChildren::makeExportView(m_appState, m_export); });
    bindSheet(Sheet::relinkMissing, m_relinkMissing,
              [this] { return RootViewChildren::makeRelinkMissingView(m_appState); });

    refresh();
    new WorkspaceKeyboardFocus(*this);
}

RootView::~RootView()
{
    for (const QPointer<QDialog>& dialog : m_sheets)
        if (dialog)
            dialog->disconnect(this);
}

LoupeOverlayModel& RootView::loupeOverlays()
{
    if (!m_loupeOverlays)
        m_loupeOverlays = std::make_unique<LoupeOverlayModel>();
    return *m_loupeOverlays;
}

ChromeInkMonitor& RootView::loupeChromeInk()
{
    if (!m_loupeChromeInk)
        m_loupeChromeInk = std::make_unique<ChromeInkMonitor>();
    return *m_loupeChromeInk;
}

QWidget* RootView::layer(Layer which) const
{
    return m_layers.at(std::size_t(index(which))).data();
}

bool RootView::showsContactSheet() const
{
    return !m_appState.compare() && m_appState.view() != ViewMode::loupe;
}

QDialog* RootView::sheet(Sheet which) const
{
    return m_sheets.at(std::size_t(which)).data();
}

void RootView::refresh()
{
    refreshScreen();
    refreshBanner();
}

void RootView::refreshScreen()
{
    if (!m_appState.folder()) {
        if (m_workspace) {
            discard(m_workspace); // every layer goes with it
            m_workspace = nullptr;
            m_layers = {};
            m_topBarKind = TopBar::none;
            m_dropTargeted = false;
        }
        if (!m_openView) {
            m_openView = new OpenView(m_appState, this);
            m_openView->setGeometry(rect());
            m_openView->show();
        }
        return;
    }
    if (m_openView) {
        discard(m_openView);
        m_openView = nullptr;
    }
    if (!m_workspace) {
        m_workspace = new WorkspaceArea(this);
        m_workspace->setGeometry(rect());
        installFolderDropImport(m_workspace, m_appState,
                                [this](bool targeted) { setDropTargeted(targeted); });
        setLayer(Layer::backdrop, new WorkspaceBackdrop);
        setLayer(Layer::grid, RootViewChildren::makeGridView(m_appState));
        setLayer(Layer::cullFeedback, new TarvoFeedbackOverlay(m_appState));
        setLayer(Layer::studioFeedback, RootViewChildren::makeStudioFeedbackOverlay(m_appState));
        setLayer(Layer::compareNotice, new CompareFeedbackOverlay(m_appState));
        setLayer(Layer::externalOpenHint, new ExternalOpenHintOverlay);
        setLayer(Layer::dropHighlight, new FolderDropHighlight(false));
        m_workspace->show();
    }
    refreshWorkspaceLayers();
}

void RootView::refreshWorkspaceLayers()
{
    const bool contactSheet = showsContactSheet();
    const std::optional<Asset> selected = m_appState.selected();

    if (contactSheet)
        removeLayer(Layer::coverBackdrop);
    else if (!layer(Layer::coverBackdrop))
        setLayer(Layer::coverBackdrop, new WorkspaceBackdrop);
    for (Layer backdrop : {Layer::backdrop, Layer::coverBackdrop})
        if (auto* widget = static_cast<WorkspaceBackdrop*>(layer(backdrop)))
            widget->setSelectedAsset(selected);

    // The grid stays mounted; while the loupe or compare lies over it, it takes no clicks.
    if (QWidget* grid = layer(Layer::grid))
        grid->setAttribute(Qt::WA_TransparentForMouseEvents, !contactSheet);

    if (m_appState.view() != ViewMode::loupe)
        removeLayer(Layer::loupe);
    else if (!layer(Layer::loupe))
        setLayer(Layer::loupe,
                 RootViewChildren::makeLoupeView(m_appState, loupeOverlays(), loupeChromeInk()));
    // During a comparison the loupe keeps its state but is invisible, inert and hidden from
    // assistive technology.
    if (QWidget* loupe = layer(Layer::loupe))
        loupe->setVisible(!m_appState.compare());

    if (!m_appState.compare())
        removeLayer(Layer::compare);
    else if (!layer(Layer::compare))
        setLayer(Layer::compare, RootViewChildren::makeCompareView(m_appState));

    const TopBar wanted = m_appState.compare()                   ? TopBar::compare
                          : m_appState.view() == ViewMode::loupe ? TopBar::loupe
                                                                 : TopBar::toolbar;
    if (wanted != m_topBarKind || !layer(Layer::topBar)) {
        removeLayer(Layer::topBar);
        m_topBarKind = wanted;
        switch (wanted) {
        case TopBar::compare:
            setLayer(Layer::topBar, RootViewChildren::makeCompareTopBar(m_appState, layer(Layer::compare)));
            break;
        case TopBar::loupe: {
            QWidget* bar = RootViewChildren::makeLoupeTopBar(m_appState, loupeOverlays());
            // Drawn in the ink measured under the loupe's top chrome.
            ChromeEnvironment::setInk(bar, loupeChromeInk().top());
            connect(&loupeChromeInk(), &ChromeInkMonitor::topChanged, bar,
                    [bar](ChromeInk ink) { ChromeEnvironment::setInk(bar, ink); });
            setLayer(Layer::topBar, bar);
            break;
        }
        case TopBar::toolbar:
        case TopBar::none:
            setLayer(Layer::topBar, RootViewChildren::makeToolbar(m_appState, m_settings, m_export));
            break;
        }
    }

    if (!m_appState.isSearchPresented())
        removeLayer(Layer::search);
    else if (!layer(Layer::search))
        setLayer(Layer::search, RootViewChildren::makeSearchOverlay(m_appState));

    if (auto* highlight = static_cast<FolderDropHighlight*>(layer(Layer::dropHighlight)))
        highlight->setTargeted(m_dropTargeted);

    // Bottom to top, in the fixed order.
    for (const QPointer<QWidget>& widget : m_layers)
        if (widget)
            widget->raise();
    layoutWorkspace();
}

void RootView::setLayer(Layer which, QWidget* widget)
{
    removeLayer(which);
    widget->setParent(m_workspace);
    m_layers.at(std::size_t(index(which))) = widget;
    // Shown in its place, never at a provisional size first: a photo whose preview is already in
    // memory is fitted to the first size its view reports, and keeps that fit.
    placeLayer(which, widget);
    ReaderNotification::showAsOne(*widget);
}

void RootView::removeLayer(Layer which)
{
    QPointer<QWidget>& slot = m_layers.at(std::size_t(index(which)));
    discard(slot);
    slot = nullptr;
}

void RootView::setDropTargeted(bool targeted)
{
    m_dropTargeted = targeted;
    if (auto* highlight = static_cast<FolderDropHighlight*>(layer(Layer::dropHighlight)))
        highlight->setTargeted(targeted);
}

void RootView::layoutWorkspace()
{
    if (!m_workspace)
        return;
    for (int position = 0; position < layerCount; ++position)
        if (QWidget* widget = m_layers.at(std::size_t(position)).data())
            placeLayer(Layer(position), widget);
}

void RootView::placeLayer(Layer which, QWidget* widget)
{
    const QRect area = m_workspace->rect();
    if (isStretched(which)) {
        widget->setGeometry(area);
        return;
    }
    const int width = std::min(widget->maximumWidth(), area.width());
    const int height = std::min(widget->maximumHeight(), area.height());
    widget->setGeometry((area.width() - width) / 2, 0, width, height);
}

void RootView::refreshBanner()
{
    const RootBannerChoice choice = RootBannerChoice::choose(
        m_appState.database() != nullptr, m_appState.persistenceWriteFailed(), m_appState.relinkOffer(),
        m_appState.folder().has_value(),
        // The folder's notice takes the open error's place in the banner when there is none.
        m_appState.openError() ? m_appState.openError() : m_appState.folderNotice(),
        m_appState.missingPhotoDecisions());
    if (choice == m_bannerChoice && (m_banner || choice.kind == RootBannerChoice::Kind::none)) {
        if (m_banner)
            m_banner->raise();
        return;
    }
    m_bannerChoice = choice;
    discard(m_banner);
    m_banner = nullptr;
    switch (choice.kind) {
    case RootBannerChoice::Kind::none:
        return;
    case RootBannerChoice::Kind::relinkOffer:
        m_banner = makeRelinkBanner(
            choice.movedCount, [this] { m_appState.relinkController().dismissRelinkOffer(); },
            [this] { m_appState.relinkController().confirmRelinkOffer(); }, this);
        break;
    case RootBannerChoice::Kind::missingPhotoDecisions:
        m_banner = makeMissingPhotoDecisionsBanner(
            choice.movedCount, [this] { m_appState.setMissingPhotoDecisions(0); },
            [] { RelinkMissingController::shared().setIsOpen(true); }, this);
        break;
    case RootBannerChoice::Kind::databaseUnavailable:
    case RootBannerChoice::Kind::writeFailed:
    case RootBannerChoice::Kind::openError:
        m_banner = makePersistenceBanner(choice.text, this);
        break;
    }
    m_banner->show();
    layoutBanner();
}

void RootView::layoutBanner()
{
    if (!m_banner)
        return;
    const int height =
        m_banner->hasHeightForWidth() ? m_banner->heightForWidth(width()) : m_banner->sizeHint().height();
    m_banner->setGeometry(0, 0, width(), height);
    m_banner->raise(); // above the workspace and the open screen alike
}

void RootView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_openView)
        m_openView->setGeometry(rect());
    if (m_workspace)
        m_workspace->setGeometry(rect());
    layoutWorkspace();
    layoutBanner();
}

template <class Controller>
void RootView::bindSheet(Sheet which, Controller& controller, std::function<QWidget*()> makeContent)
{
    auto setOpen = [&controller](bool open) { controller.setIsOpen(open); };
    connect(&controller, &Controller::isOpenChanged, this, [this, which, setOpen, makeContent](bool open) {
        presentSheet(which, open, setOpen, makeContent);
    });
    presentSheet(which, controller.isOpen(), setOpen, makeContent);
}

void RootView::presentSheet(Sheet which, bool open, std::function<void(bool)> setOpen,
                            const std::function<QWidget*()>& makeContent)
{
    QPointer<QDialog>& slot = m_sheets.at(std::size_t(which));
    if (!open) {
        // Closed elsewhere (the keyboard, the controller): the sheet goes.
        if (QDialog* dialog = slot.data()) {
            slot = nullptr;
            dialog->disconnect(this);
            dialog->close();
            returnKeyboardToWindow();
        }
        return;
    }
    if (slot)
        return;
    auto* dialog = new QDialog(window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(L10n::appName());
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget* content = makeContent();
    layout->addWidget(content);
    // Assistive technologies name the sheet as its own title reads; the window keeps the app's name.
    dialog->setAccessibleName(content->windowTitle());
    slot = dialog;
    // Closing the sheet clears its flag.
    connect(dialog, &QDialog::finished, this, [this, which, setOpen = std::move(setOpen)] {
        m_sheets.at(std::size_t(which)) = nullptr;
        setOpen(false);
        returnKeyboardToWindow();
    });
    // The window under the sheet takes no keys while it is up, its Quit item's included: the
    // quit key works here as well, from whichever window of the application has the keyboard.
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), dialog);
    quit->setContext(Qt::ApplicationShortcut);
    connect(quit, &QShortcut::activated, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    dialog->open();
    // A desktop without a window manager hands the keyboard to no window by itself: a sheet
    // opened over another modal window (the assistant's question) would leave the keys there.
    dialog->raise();
    dialog->activateWindow();
}

void RootView::returnKeyboardToWindow()
{
    // A desktop without a window manager gives the keyboard to no window once the sheet's own
    // window is gone: keys typed then would reach the window past its focused field. Asked once
    // the sheet has closed, and only while no other modal window is up.
    QTimer::singleShot(0, this, [this] {
        QWidget* top = window();
        if (top->isVisible() && !top->isMinimized() && !QApplication::activeModalWidget())
            top->activateWindow();
    });
}

} // namespace tarvo
