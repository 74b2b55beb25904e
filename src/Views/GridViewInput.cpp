// Clicks, double clicks, the context menu and tooltips on the grid's tiles.
#include "Views/GridView.h"

#include "State/AppState.h"
#include "Views/PhotoActionsMenu.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolTip>

namespace tarvo {

void GridView::mousePressEvent(QMouseEvent* event)
{
    handleClick(event, 1);
}

void GridView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double click: a click with a click count of 2.
    handleClick(event, 2);
}

void GridView::mouseReleaseEvent(QMouseEvent* event)
{
    // The press did the work; the release belongs to it.
    event->setAccepted(event->button() == Qt::LeftButton);
}

void GridView::contextMenuEvent(QContextMenuEvent* event)
{
    if (m_content != Content::grid) {
        event->ignore();
        return;
    }
    if (m_update.isPending())
        refresh();
    const std::optional<int> index = m_layout.tileAt(QPointF(event->pos()) + QPointF(0, scrollY()));
    if (!index || *index >= tileCount()) {
        event->ignore();
        return;
    }
    const QString id = tileAt(*index).asset().id;
    PhotoActionsMenu::contextMenu([id] { return std::optional<QString>(id); }, m_state, this)
        ->popup(event->globalPos());
}

void GridView::handleClick(QMouseEvent* event, int clickCount)
{
    if (event->button() != Qt::LeftButton || m_content != Content::grid) {
        event->ignore();
        return;
    }
    event->accept();
    if (m_update.isPending())
        refresh();
    const QPointF point = event->position() + QPointF(0, scrollY());
    const std::optional<int> index = m_layout.tileAt(point);
    if (!index || *index >= tileCount())
        return;
    const DisplayItem item = tileAt(*index);
    const GridCell cell = cellFor(item);
    if (cell.showsCollapseBadge() && cell.layout(m_layout.tileRect(*index)).collapseBadge.contains(point)) {
        cell.onCollapse(); // the badge's own action, nothing else
        return;
    }

    clickItem(item, event->modifiers(), clickCount);
}

void GridView::clickItem(const DisplayItem& item, Qt::KeyboardModifiers modifiers, int clickCount)
{
    const QString id = item.asset().id;
    const bool command = modifiers.testFlag(Qt::ControlModifier);
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    const std::optional<Asset> selected = m_state.selected();
    // Only a click that moves the followed tile holds the scrolling back; one on the cursor's own
    // photo leaves whatever came before it in force.
    SelectionOrigin origin = SelectionOrigin::other;
    if (!selected || selected->id != id || item.isStack()) {
        origin = SelectionOrigin::gridClick;
        m_clickAwaitingTarget = true;
    }
    const QString click = QStringLiteral("click");
    if (command) {
        m_state.navigation().toggleSelection(id, origin); // records the grid input itself
    } else if (shift) {
        m_state.navigation().extendSelectionToID(id, origin); // records the grid input itself
    } else if (item.stackGroupID) {
        m_state.bursts().toggleBurstExpansion(*item.stackGroupID, origin);
    } else if (clickCount >= 2) {
        m_state.navigation().noteGridInput(id, click);
        m_state.navigation().select(id, origin);
        m_state.setView(ViewMode::loupe);
    } else {
        m_state.navigation().noteGridInput(id, click);
        m_state.navigation().select(id, origin);
    }
    scheduleRefresh();
}

bool GridView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip && m_content == Content::grid) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QPointF point = QPointF(help->pos()) + QPointF(0, scrollY());
        if (const std::optional<int> index = m_layout.tileAt(point); index && *index < tileCount())
            if (const std::optional<QString> tip =
                    cellFor(tileAt(*index)).toolTip(m_layout.tileRect(*index), point)) {
                QToolTip::showText(help->globalPos(), *tip, viewport());
                return true;
            }
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

} // namespace tarvo
