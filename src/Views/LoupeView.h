#pragma once
// The loupe: the photo under the cursor fills the workspace in the zoom engine's canvas, with the
// metadata panel at the top right (while the window's info switch is on) and, at the bottom, the
// histogram at the left and the culling bar in the middle. The chrome takes its ink from the
// loupe's ink monitor: the panel the top ink, histogram and bar the bottom ink.
//
// The overlay model and the ink monitor belong to the root view, so they outlive leaving and
// re-entering the loupe; the loupe only observes them.

#include "Model/Asset.h"
#include "Views/NextTurnUpdate.h"
#include "Views/ViewerAccessibility.h"

#include <QWidget>

#include <optional>

class QLabel;

namespace tarvo {

class AppState;
class ChromeInkMonitor;
class ChromeSurface;
class HistogramPanel;
class InfoOverlay;
class LoupeControlBar;
class LoupeOverlayCommandSubscription;
class LoupeOverlayModel;
class ZoomableImageView;

class LoupeView final : public QWidget {
    Q_OBJECT
public:
    LoupeView(AppState& state, LoupeOverlayModel* overlays, ChromeInkMonitor* chromeInk,
              QWidget* parent = nullptr);

    // The canvas's spoken value: the photo's culling state and, when it is in the visible order,
    // its position ("…, 3 of 120").
    QString accessibilityValue(const Asset& asset) const;

    ZoomableImageView* canvas() const { return m_canvas; }
    // The canvas's name and description as a reader has them.
    const SpokenTexts& canvasTexts() const { return m_canvasTexts; }
    InfoOverlay* infoOverlay() const { return m_info; }
    LoupeControlBar* controlBar() const { return m_controlBar; }
    HistogramPanel* histogramPanel() const { return m_histogram; }
    QLabel* emptyLabel() const { return m_empty; }
    const std::optional<Asset>& shownAsset() const { return m_shown; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void scheduleRefresh();
    void refresh();
    void layoutChrome();
    // Tells a reader of the photo now shown, and first of the one shown `before` when a decision
    // changed it and the loupe moved on.
    void tellReader(const std::optional<Asset>& before, const Asset& now);

    AppState& m_state;
    LoupeOverlayModel* m_overlays;
    ChromeInkMonitor* m_chromeInk;
    ZoomableImageView* m_canvas;
    QLabel* m_empty;
    InfoOverlay* m_info;
    HistogramPanel* m_histogram;
    ChromeSurface* m_barSurface;
    LoupeControlBar* m_controlBar;
    LoupeOverlayCommandSubscription* m_commands;
    std::optional<Asset> m_shown;
    SpokenTexts m_canvasTexts;
    double m_lastSensitivity;
    NextTurnUpdate m_update{this, [this] { refresh(); }};
};

} // namespace tarvo
