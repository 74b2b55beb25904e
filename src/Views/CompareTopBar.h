#pragma once
// The compare mode's top bar: a small island 72 points from the window's left edge and 44 below
// its top, with a chip that leaves compare and a toggle between synced and separate zoom. It sits
// over the left pane and draws with the ink measured under that pane's top chrome.

#include <QWidget>

namespace tarvo {

class AppState;
class ChromeChip;
class ChromeInkMonitor;
class ChromeSurface;

class CompareTopBar final : public QWidget {
    Q_OBJECT
public:
    explicit CompareTopBar(AppState& state, QWidget* parent = nullptr);

    // Follows the top ink of `monitor` (the left pane's) from now on.
    void setInkSource(ChromeInkMonitor* monitor);

    ChromeChip* exitChip() const { return m_exit; }
    ChromeChip* syncToggle() const { return m_sync; }
    ChromeSurface* island() const { return m_island; }

protected:
    bool event(QEvent* event) override;

private:
    void sync();

    AppState& m_state;
    ChromeSurface* m_island;
    ChromeChip* m_exit;
    ChromeChip* m_sync;
};

} // namespace tarvo
