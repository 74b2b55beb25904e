#include "Views/WorkspaceKeyboardFocus.h"

#include "State/AppState.h"
#include "Views/CompareView.h"
#include "Views/Loupe/ZoomableImageView.h"
#include "Views/LoupeView.h"
#include "Views/RootView.h"
#include "Views/SearchOverlay.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>

namespace tarvo {

WorkspaceKeyboardFocus::WorkspaceKeyboardFocus(RootView& root)
    : QObject(&root), m_root(root), m_settle(this, [this] { settle(); })
{
    AppState& state = root.appState();
    for (auto signal : {&AppState::folderChanged, &AppState::viewChanged, &AppState::compareChanged})
        connect(&state, signal, this, [this] { m_settle.request(); });
    // The search bar shown or closed moves the keyboard at once, not a turn later: keys typed
    // quickly arrive together, and the one after Ctrl+F is meant for the field, the one after the
    // Escape that closes it for the culling, not for a field that is no longer shown.
    connect(&state, &AppState::isSearchPresentedChanged, this, [this] {
        settle();
        m_settle.request();
    });
    // Asked on the next turn: the change that moved the focus may still be under way (a layer being
    // replaced), and the toolkit is in the middle of handing the focus over.
    connect(qApp, &QApplication::focusChanged, this, [this] { m_settle.request(); });
    m_settle.request();
}

QWidget* WorkspaceKeyboardFocus::home() const
{
    if (!m_root.workspace())
        return nullptr;
    const AppState& state = m_root.appState();
    if (state.isSearchPresented())
        if (auto* search = qobject_cast<SearchOverlay*>(m_root.layer(RootView::Layer::search)))
            return search->filenameField();
    // The active pane as the state has it: the panes may not have caught up with it yet.
    if (auto* compare = qobject_cast<CompareView*>(m_root.layer(RootView::Layer::compare));
        compare && state.compare())
        return state.compare()->active == CompareState::Pane::right ? compare->rightPane()
                                                                    : compare->leftPane();
    if (auto* loupe = qobject_cast<LoupeView*>(m_root.layer(RootView::Layer::loupe));
        loupe && loupe->isVisible())
        return loupe->canvas()->isVisibleTo(loupe) ? static_cast<QWidget*>(loupe->canvas()) : loupe;
    return m_root.layer(RootView::Layer::grid);
}

bool WorkspaceKeyboardFocus::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide)
        if (qobject_cast<ZoomableImageView*>(watched))
            m_settle.request();
    return QObject::eventFilter(watched, event);
}

// Where the keyboard may stay although it is not on the view in front.
bool WorkspaceKeyboardFocus::keepsKeyboard(const QWidget* focus) const
{
    if (!focus)
        return false;
    if (m_root.appState().isSearchPresented()) {
        // The search bar's own fields, and nothing else.
        const QWidget* search = m_root.layer(RootView::Layer::search);
        return search && search->isAncestorOf(focus);
    }
    // The chrome of the workspace never keeps it; a control the user clicked elsewhere in the
    // window does (one the focus chain reached takes no click focus).
    const bool inWorkspace = m_root.workspace()->isAncestorOf(focus);
    return !inWorkspace && (focus->focusPolicy() & Qt::ClickFocus);
}

void WorkspaceKeyboardFocus::settle()
{
    m_settle.clear();
    // The loupe's photo comes and goes with the photo under the cursor, after the loupe itself came:
    // asked again each time (installed once however often this runs).
    if (auto* loupe = qobject_cast<LoupeView*>(m_root.layer(RootView::Layer::loupe)))
        loupe->canvas()->installEventFilter(this);
    QWidget* target = home();
    if (!target || !target->isVisible())
        return;
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return; // a sheet or a menu has the keyboard; it comes back to where it was
    // The window's own focus, also while another window is active: given now, it is where the
    // keyboard lands when the window is active again.
    // A widget that was hidden while it held the keyboard (the loupe's photo when none is under the
    // cursor) may go on holding it: it is no place for the keyboard, nor for a reader to stay on.
    const QWidget* focus = m_root.window()->focusWidget();
    if (focus && focus->isVisible() &&
        (focus == target || target->isAncestorOf(focus) || keepsKeyboard(focus)))
        return;
    target->setFocus(Qt::OtherFocusReason);
}

} // namespace tarvo
