#pragma once
// What the grid shows in place of tiles: while the folder is being scanned, a spinner and its line
// (which names the catalogue while another program holds it);
// when there is nothing to show, why (no photos at all, or none passing the filter) and, for the
// filter, a way out. Both are children of the grid, laid over its whole area.

#include <functional>

class QLabel;
class QPushButton;
class QRect;
class QWidget;

namespace tarvo {

class GridStatePanels final {
public:
    enum class Panel { none, scanning, empty };

    // `clearFilters` is what the empty panel's button does.
    GridStatePanels(QWidget* parent, std::function<void()> clearFilters);

    // Shows one panel (or none); the empty one says whether a filter hides every photo.
    void show(Panel panel, bool filtered = false);
    void setGeometry(const QRect& rect);
    // While another program holds the catalogue, the scanning line says that the folder waits
    // for it, rather than that it is being scanned.
    void setCatalogueInUseElsewhere(bool inUse);

    QLabel* scanningText() const { return m_scanningText; }
    QLabel* emptyText() const { return m_emptyText; }
    QPushButton* clearFilter() const { return m_clearFilter; }

private:
    QWidget* m_scanning = nullptr;
    QLabel* m_scanningText = nullptr;
    QWidget* m_empty = nullptr;
    QLabel* m_emptyText = nullptr;
    QPushButton* m_clearFilter = nullptr;
};

} // namespace tarvo
