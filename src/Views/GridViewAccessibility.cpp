#include "Views/GridViewAccessibility.h"

#include "Views/GridView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>

#include <mutex>

namespace tarvo::GridViewAccessibility {

namespace {

class TileElement final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    TileElement(GridView* grid, QString tileID) : m_grid(grid), m_tileID(std::move(tileID)) {}

    bool isValid() const override { return m_grid && m_grid->cellOfTile(m_tileID).has_value(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_grid ? m_grid->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override
    {
        return QAccessible::queryAccessibleInterface(m_grid.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::Button; }
    void setText(QAccessible::Text, const QString&) override {}

    QString text(QAccessible::Text kind) const override
    {
        const std::optional<GridCell> cell = this->cell();
        if (!cell)
            return {};
        switch (kind) {
        case QAccessible::Name:
            return cell->asset.filename;
        case QAccessible::Value:
        case QAccessible::Description:
            return cell->accessibilityValue();
        default:
            return {};
        }
    }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        const std::optional<GridCell> cell = this->cell();
        if (!cell) {
            state.invalid = true;
            return state;
        }
        state.selectable = true;
        state.selected = cell->isActive || cell->isSelected;
        return state;
    }
    QRect rect() const override
    {
        if (!m_grid)
            return {};
        const std::optional<QRectF> local = m_grid->tileRectInViewport(m_tileID);
        if (!local)
            return {};
        return QRect(m_grid->viewport()->mapToGlobal(local->topLeft().toPoint()), local->size().toSize());
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override
    {
        QStringList names{QAccessibleActionInterface::pressAction()};
        if (const std::optional<GridCell> cell = this->cell())
            if (const std::optional<QString> collapse = cell->collapseActionName())
                names << *collapse;
        return names;
    }
    void doAction(const QString& name) override
    {
        if (!m_grid)
            return;
        if (name == QAccessibleActionInterface::pressAction()) {
            m_grid->clickTile(m_tileID, {}, 1);
            return;
        }
        if (const std::optional<GridCell> cell = this->cell())
            if (cell->collapseActionName() == name)
                cell->onCollapse();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    const QString& tileID() const { return m_tileID; }

private:
    std::optional<GridCell> cell() const { return m_grid ? m_grid->cellOfTile(m_tileID) : std::nullopt; }

    QPointer<GridView> m_grid;
    QString m_tileID;
};

class GridElement final : public QAccessibleWidget {
public:
    explicit GridElement(GridView* grid) : QAccessibleWidget(grid, QAccessible::List) {}
    ~GridElement() override
    {
        for (QAccessible::Id id : std::as_const(m_tiles))
            QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return int(grid()->visibleTileIDs().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const QStringList ids = grid()->visibleTileIDs();
        if (index < 0 || index >= ids.size())
            return nullptr;
        return tile(ids[index]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (auto it = m_tiles.cbegin(); it != m_tiles.cend(); ++it)
            if (QAccessible::accessibleInterface(it.value()) == child)
                return int(grid()->visibleTileIDs().indexOf(it.key()));
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        for (const QString& id : grid()->visibleTileIDs())
            if (QAccessibleInterface* element = tile(id); element->rect().contains(x, y))
                return element;
        return nullptr;
    }

private:
    GridView* grid() const { return static_cast<GridView*>(widget()); }
    // One element per tile identity, kept while the grid lives so that a client holding it
    // keeps a valid handle; a tile that left the screen reports itself invalid.
    QAccessibleInterface* tile(const QString& tileID) const
    {
        if (const auto found = m_tiles.constFind(tileID); found != m_tiles.cend())
            return QAccessible::accessibleInterface(found.value());
        auto* element = new TileElement(grid(), tileID);
        m_tiles.insert(tileID, QAccessible::registerAccessibleInterface(element));
        return element;
    }

    mutable QHash<QString, QAccessible::Id> m_tiles;
};

QAccessibleInterface* factory(const QString& className, QObject* object)
{
    if (className == QLatin1String("tarvo::GridView"))
        if (auto* grid = qobject_cast<GridView*>(object))
            return new GridElement(grid);
    return nullptr;
}

} // namespace

void install()
{
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(&factory); });
}

} // namespace tarvo::GridViewAccessibility
