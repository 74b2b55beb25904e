#pragma once
// The loupe's top bar: a chip back to the grid and the overlay toggles (focus peaking, histogram,
// clipping while the histogram is on, the metadata panel), 72 points from the window's left edge
// and 44 below its top. It draws with the ink under the loupe's top chrome.

#include <QWidget>

namespace tarvo {

class AppState;
class ChromeChip;
class ChromeInkMonitor;
class LoupeOverlayModel;

class LoupeTopBar final : public QWidget {
    Q_OBJECT
public:
    LoupeTopBar(AppState& state, LoupeOverlayModel* overlays, QWidget* parent = nullptr);

    // Follows the top ink of `monitor` (the loupe's) from now on.
    void setInkSource(ChromeInkMonitor* monitor);

    ChromeChip* backChip() const { return m_back; }
    ChromeChip* focusToggle() const { return m_focus; }
    ChromeChip* histogramToggle() const { return m_histogram; }
    ChromeChip* clippingToggle() const { return m_clipping; }
    ChromeChip* infoToggle() const { return m_info; }

protected:
    bool event(QEvent* event) override;

private:
    void sync();
    void updateMask();

    AppState& m_state;
    LoupeOverlayModel* m_overlays;
    ChromeChip* m_back;
    ChromeChip* m_focus;
    ChromeChip* m_histogram;
    ChromeChip* m_clipping;
    ChromeChip* m_info;
};

} // namespace tarvo
