#include "Views/GridViewAccessibility.h"

#include "Views/GridView.h"
#include "Views/ReaderNotification.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QHash>
#include <QPointer>
#include <QTimer>

#include <mutex>

namespace tarvo::GridViewAccessibility {

namespace {

// What the grid's headers and tiles share: an element the grid describes by identity, with no
// children and no widget of its own.
class GridChildElement : public QAccessibleInterface {
public:
    GridChildElement(GridView* grid, QString id) : m_grid(grid), m_id(std::move(id)) {}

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
    void setText(QAccessible::Text, const QString&) override {}

protected:
    // A rectangle of the grid's viewport on the screen.
    QRect onScreen(const std::optional<QRectF>& local) const
    {
        if (!m_grid || !local)
            return {};
        return QRect(m_grid->viewport()->mapToGlobal(local->topLeft().toPoint()), local->size().toSize());
    }

    QPointer<GridView> m_grid;
    QString m_id;
};

// A scene header: one element for its title and count, read as a heading.
class HeaderElement final : public GridChildElement {
public:
    using GridChildElement::GridChildElement;

    bool isValid() const override { return spoken().has_value(); }
    QAccessible::Role role() const override { return QAccessible::Heading; }
    QString text(QAccessible::Text kind) const override
    {
        return kind == QAccessible::Name ? spoken().value_or(QString()) : QString();
    }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.invalid = !isValid();
        state.readOnly = true;
        return state;
    }
    QRect rect() const override
    {
        return onScreen(m_grid ? m_grid->sceneHeaderRectInViewport(m_id) : std::nullopt);
    }

private:
    std::optional<QString> spoken() const { return m_grid ? m_grid->sceneHeaderText(m_id) : std::nullopt; }
};

class TileElement final : public GridChildElement, public QAccessibleActionInterface {
public:
    using GridChildElement::GridChildElement;

    bool isValid() const override { return m_grid && m_grid->cellOfTile(m_id).has_value(); }
    QAccessible::Role role() const override { return QAccessible::Button; }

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
        // The tile under the cursor holds the keyboard while the grid does.
        state.focusable = true;
        state.focused = cell->isActive && m_grid->hasFocus();
        return state;
    }
    QRect rect() const override { return onScreen(m_grid ? m_grid->tileRectInViewport(m_id) : std::nullopt); }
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
            m_grid->clickTile(m_id, {}, 1);
            return;
        }
        if (const std::optional<GridCell> cell = this->cell())
            if (cell->collapseActionName() == name)
                cell->onCollapse();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    std::optional<GridCell> cell() const { return m_grid ? m_grid->cellOfTile(m_id) : std::nullopt; }
};

// The grid as a list whose children are its scene headers and tiles on screen, in reading order.
class GridElement final : public QAccessibleWidget {
public:
    explicit GridElement(GridView* grid) : QAccessibleWidget(grid, QAccessible::List) {}
    ~GridElement() override
    {
        for (const auto* elements : {&m_tiles, &m_headers})
            for (QAccessible::Id id : *elements)
                QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return int(grid()->visibleReadingOrder().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const QList<GridView::ReadingEntry> entries = grid()->visibleReadingOrder();
        if (index < 0 || index >= entries.size())
            return nullptr;
        return element(entries[index]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const QList<GridView::ReadingEntry> entries = grid()->visibleReadingOrder();
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const auto& elements = entries[i].header ? m_headers : m_tiles;
            if (const auto found = elements.constFind(entries[i].id);
                found != elements.cend() && QAccessible::accessibleInterface(found.value()) == child)
                return int(i);
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        for (const GridView::ReadingEntry& entry : grid()->visibleReadingOrder())
            if (QAccessibleInterface* found = element(entry); found->rect().contains(x, y))
                return found;
        return nullptr;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.focusable = true; // the window gives it the keyboard itself; Tab never reaches it
        return state;
    }
    // The tile under the cursor, while the grid holds the keyboard: the element a reader follows.
    QAccessibleInterface* focusChild() const override
    {
        if (!grid()->hasFocus())
            return nullptr;
        const std::optional<QString> current = grid()->scrollTargetID();
        return current ? element({*current, false}) : nullptr;
    }

    // Tells a reader what changed under the cursor since the last call: the tile itself when the
    // cursor moved to another one or the grid has just taken the keyboard, else its new spoken
    // state when a decision changed it. A decision that moved the cursor on (auto-advance) is told
    // on the tile it was made on before the next tile is. Nothing while the grid does not hold the
    // keyboard, and nothing when nothing changed.
    void follow()
    {
        if (!grid()->hasFocus()) {
            m_followed.reset();
            tellBehindViewer();
            return;
        }
        const std::optional<QString> current = grid()->scrollTargetID();
        const std::optional<GridCell> cell = current ? grid()->cellOfTile(*current) : std::nullopt;
        if (!cell)
            return;
        const Followed now{*current, cell->accessibilityValue()};
        if (now == m_followed)
            return;
        const bool moved = !m_followed || m_followed->id != now.id;
        if (moved && m_followed)
            if (const std::optional<GridCell> left = grid()->cellOfTile(m_followed->id);
                left && left->accessibilityValue() != m_followed->spoken)
                tell(m_followed->id, QAccessible::DescriptionChanged);
        m_followed = now;
        tell(now.id, moved ? QAccessible::Focus : QAccessible::DescriptionChanged);
    }

private:
    GridView* grid() const { return static_cast<GridView*>(widget()); }

    // While the loupe or a comparison holds the keyboard over the grid, a decision there on a tile
    // a reader was told of is told on the tile too, with its new state: a reader that comes back
    // to the tile meets it as it is. The reader says nothing of it then, the tile not being where
    // the keyboard is.
    void tellBehindViewer()
    {
        for (const QString& id : grid()->tilesUnderViewer())
            if (const auto told = m_told.constFind(id); told != m_told.cend())
                if (const std::optional<GridCell> cell = grid()->cellOfTile(id);
                    cell && cell->accessibilityValue() != told.value())
                    tell(id, QAccessible::DescriptionChanged);
    }

    void tell(const QString& tileID, QAccessible::Event kind)
    {
        if (const std::optional<GridCell> cell = grid()->cellOfTile(tileID))
            m_told.insert(tileID, cell->accessibilityValue());
        QAccessibleInterface* tile = element({tileID, false});
        if (kind == QAccessible::DescriptionChanged) {
            ReaderNotification::textChanged(tile, ReaderNotification::Text::description);
            return;
        }
        QAccessibleEvent event(tile, kind);
        QAccessible::updateAccessibility(&event);
    }
    // One element per header or tile identity, kept while the grid lives so that a client holding
    // it keeps a valid handle; one that left the screen reports itself invalid.
    QAccessibleInterface* element(const GridView::ReadingEntry& entry) const
    {
        auto& elements = entry.header ? m_headers : m_tiles;
        if (const auto found = elements.constFind(entry.id); found != elements.cend())
            return QAccessible::accessibleInterface(found.value());
        QAccessibleInterface* made =
            entry.header ? static_cast<QAccessibleInterface*>(new HeaderElement(grid(), entry.id))
                         : new TileElement(grid(), entry.id);
        elements.insert(entry.id, QAccessible::registerAccessibleInterface(made));
        return made;
    }

    mutable QHash<QString, QAccessible::Id> m_tiles;
    mutable QHash<QString, QAccessible::Id> m_headers;
    // The tile last told to a reader, and the state it was told with.
    struct Followed {
        QString id;
        QString spoken;
        bool operator==(const Followed&) const = default;
    };
    std::optional<Followed> m_followed;
    // The spoken state each tile was last told to a reader with.
    QHash<QString, QString> m_told;
};

// Tells a reader what changed under the cursor. Only while one listens: the toolkit drops the
// events otherwise, and the grid refreshes on every scroll; the first call once one listens tells
// the tile under the cursor.
void followCursor(GridView& grid)
{
    if (!QAccessible::isActive())
        return;
    if (auto* element = dynamic_cast<GridElement*>(QAccessible::queryAccessibleInterface(&grid)))
        element->follow();
}

// When the grid takes the keyboard the toolkit announces the grid itself; the tile under the
// cursor is announced after it, so that it is what a reader ends on.
class FocusFollower final : public QObject {
public:
    explicit FocusFollower(GridView* grid) : QObject(grid), m_grid(grid) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_grid && event->type() == QEvent::FocusIn)
            QTimer::singleShot(0, this, [this] { followCursor(*m_grid); });
        return false;
    }

private:
    GridView* m_grid;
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

void watchFocus(GridView& grid)
{
    grid.installEventFilter(new FocusFollower(&grid));
}

void follow(GridView& grid)
{
    followCursor(grid);
}

} // namespace tarvo::GridViewAccessibility
