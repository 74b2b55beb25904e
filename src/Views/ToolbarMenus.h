#pragma once
// What the toolbar's filter and sort controls show and do: the titles, symbols, colours and badges
// of the stars, colour-label and flag filter menus and of the sort menu, and the rows of each menu
// with their check marks and the change each row makes. The same rows fill the menus in the bar
// and the submenus of the overflow menu. Everything is read from the state when asked, so titles
// and marks always show the current filter and sort, also after changes made elsewhere.

#include "Model/Filter.h"
#include "Model/SortSpec.h"

#include <QColor>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QMenu;

namespace tarvo {

class AppState;

namespace ToolbarMenus {

// One row of a menu, or a separator.
struct Row {
    QString text;
    QString symbol; // shown beside the text; empty for none
    bool marked = false;
    std::function<void()> action;
    bool isSeparator = false;

    static Row separator() { return Row{{}, {}, false, {}, true}; }
};

// Stars: active while a minimum is set or unrated-only is on.
bool starsFilterActive(const Filter& filter);
QString starsFilterTitle(const Filter& filter);
// The stars menu's name for assistive technology: the title in words ("Stars filter: 4 or more"
// where the title shows "4+ ★", which a reader would spell out as a symbol).
QString starsFilterAccessibleName(const Filter& filter);
QString starsFilterSymbol(const Filter& filter);
QColor starsFilterColor(const Filter& filter); // the icon, title and menu tint
std::optional<QString> starsFilterBadge(const Filter& filter);

QString labelFilterTitle(const Filter& filter);
QString labelFilterSymbol(const Filter& filter);
QColor labelFilterTint(const Filter& filter);
std::optional<QString> labelFilterBadge(const Filter& filter);

QString pickFilterTitle(const Filter& filter);
QString flagFilterSymbol(const Filter& filter);
QColor flagFilterTint(const Filter& filter);

// The blurry toggle is on while the bucket is blurry.
bool blurryFilterOn(const Filter& filter);
QString blurryTitle();

// The short name of the current sort key, and the sort menu's label text.
QString sortTitle(const SortSpec& spec);
QString sortMenuTitle(const SortSpec& spec);

// The label switched in (appended) or out (its first occurrence removed).
Filter toggledLabel(Filter filter, LabelColor label);

// Rows acting on the state; each choice assigns the filter or sort as its row says.
QList<Row> starsFilterRows(AppState& appState);
QList<Row> labelFilterRows(AppState& appState);
QList<Row> flagFilterRows(AppState& appState);
QList<Row> sortRows(AppState& appState);
void toggleLabel(AppState& appState, LabelColor label);
void pickFilterButton(AppState& appState, Pick pick);
void setBlurryFilter(AppState& appState, bool on);

// Replaces the menu's content with the rows.
void fill(QMenu* menu, const QList<Row>& rows);

} // namespace ToolbarMenus
} // namespace tarvo
