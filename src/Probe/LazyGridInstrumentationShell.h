#pragma once
// The window content of the grid-build benchmark: the workspace toolbar, a hairline, and the real
// photo grid (lazy: only tiles on screen exist, each with its click handling, context menu, scroll
// following and prefetch), with a corner label that says the grid is instrumented. It feeds the
// grid-build probe: every tile's coming on screen and leaving it, and, while it is shown, every
// thumbnail the thumbnail cache decodes.

#include <QWidget>

class QLabel;

namespace tarvo {

class AppState;
class ExportController;
class GridView;
class SettingsController;

class LazyGridInstrumentationShell final : public QWidget {
    Q_OBJECT
public:
    LazyGridInstrumentationShell(AppState& appState, SettingsController& settings,
                                 ExportController& exportController, QWidget* parent = nullptr);
    ~LazyGridInstrumentationShell() override;

    GridView& grid() const { return *m_grid; }
    QLabel& cornerLabel() const { return *m_corner; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeCornerLabel();

    AppState& m_state;
    GridView* m_grid = nullptr;
    QLabel* m_corner = nullptr;
};

} // namespace tarvo
