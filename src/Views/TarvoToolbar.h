#pragma once
// The workspace's top bar while the user browses the grid. Leading: back to the open screen, the
// grid/loupe switch, the stars, colour-label and flag filter menus, the blurry toggle, a clear
// button while a filter is active, the sort menu and the stack-bursts, scenes and auto-advance
// toggles. Trailing: the progress readout while there is something to report, the photo count,
// export and settings. Whatever does not fit moves, in a fixed order, into the overflow menu.
//
// The bar measures and places nothing itself: it keeps one widget per control and width variant,
// each tagged with its role, and the overflow layout decides which show. After every change of
// the state it observes it re-reads every value (titles, colours, check marks, which optional
// controls exist) as if built anew.

#include "Views/ToolbarLayoutPlan.h"
#include "Views/ToolbarMenus.h"
#include "Views/ToolbarOverflowLayout.h"
#include "Views/ToolbarProgress.h"

#include <QHash>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QMenu;

namespace tarvo {

class AppState;
class ExportController;
class SettingsController;
class ToolbarButton;
class ToolbarContent;
class ToolbarDivider;
class ToolbarOverflowTrigger;
class ToolbarPlanCache;
class ToolbarViewSwitch;

// One row of the overflow menu.
struct ToolbarOverflowRow {
    enum class Form { button, toggle, submenu, infoLine };
    QString id;
    Form form = Form::button;
    QString text;
    QString symbol;    // beside a button's text
    bool isOn = false; // a toggle's check mark
    std::function<void()> action;
    QList<ToolbarMenus::Row> submenu;
};

class TarvoToolbar final : public QWidget {
    Q_OBJECT
public:
    TarvoToolbar(AppState& appState, SettingsController& settings, ExportController& exportController,
                 QWidget* parent = nullptr);
    ~TarvoToolbar() override;

    ToolbarPlanCache& planCache() const { return *m_planCache; }
    ProgressKind progressKind() const;

    // Re-reads the state into every control (runs after each change the bar observes).
    void refresh();

    // What the layout receives, in bar order.
    QList<QWidget*> emittedSubviews() const;
    QWidget* subview(ToolbarLayoutPlan::ItemID id,
                     ToolbarLayoutPlan::Variant variant = ToolbarLayoutPlan::Variant::full) const;
    ToolbarOverflowTrigger* overflowTriggerWidget() const { return m_trigger; }
    ToolbarContent* content() const { return m_content; }

    // The overflow menu: one row per control of the published plan's overflow list, in that order.
    QList<ToolbarOverflowRow> overflowMenuContent(const ProgressKind& progress);
    std::optional<ToolbarOverflowRow> overflowRow(const QString& id, const ProgressKind& progress);
    static void fillOverflowMenu(QMenu* menu, const QList<ToolbarOverflowRow>& rows);

    // The actions a control and its overflow row share.
    void clearFilters();
    void toggleStackBursts();
    void toggleScenes();
    void toggleAutoAdvance();
    void toggleBlurry();
    void openExport();
    void openSettings();

private:
    void build();
    void add(QWidget* widget, const ToolbarSubviewRole& role);
    ToolbarButton* addButton(ToolbarLayoutPlan::ItemID id, ToolbarLayoutPlan::Variant variant,
                             std::optional<QString> group, ToolbarLayoutPlan::Region region);
    ToolbarDivider* addDivider(ToolbarLayoutPlan::DividerID id);
    void refreshFilters();
    void refreshToggles();
    void refreshProgress(const ProgressKind& kind);

    AppState& m_appState;
    SettingsController& m_settings;
    ExportController& m_export;
    ToolbarPlanCache* m_planCache;
    ToolbarContent* m_content;
    ToolbarOverflowLayout* m_layout;
    QHash<QString, QWidget*> m_subviews; // "<item id>/<variant>"
    QList<ToolbarDivider*> m_dividers;
    ToolbarViewSwitch* m_viewSwitch = nullptr;
    ToolbarProgressReadout* m_progressFull = nullptr;
    ToolbarProgressReadout* m_progressCompact = nullptr;
    QLabel* m_count = nullptr;
    ToolbarOverflowTrigger* m_trigger = nullptr;
    bool m_refreshing = false;
};

} // namespace tarvo
