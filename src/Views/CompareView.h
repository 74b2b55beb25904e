#pragma once
// Two photos side by side, 2 points apart. Each pane shows its photo through its own zoom engine
// (the panes' zoom lives in CompareZoomState, synced or separate), a ring that marks the active
// pane, a histogram at its bottom left and a caption with the file name, the stars or flag and a
// sharpness estimate. A click makes a pane active; the overlays (peaking, histogram, clipping)
// show on the active pane only. When either photo is no longer in the shoot, compare ends.
//
// The root view creates the view while a comparison runs and discards it afterwards, so every
// comparison starts with its overlays off and both inks light-on-dark.

#include "Model/Asset.h"
#include "State/CompareZoomState.h"
#include "Views/NextTurnUpdate.h"
#include "Views/OverlayToggleState.h"
#include "Views/ViewerAccessibility.h"

#include <QWidget>

#include <optional>

class QLabel;

namespace tarvo {

class AppState;
class ChromeInkMonitor;
class HistogramPanel;
class LoupeOverlayCommandSubscription;
class LoupeOverlayModel;
class ZoomableImageView;

// One pane of the compare view.
class ComparePaneView final : public QWidget {
    Q_OBJECT
public:
    ComparePaneView(AppState& state, ComparePane pane, LoupeOverlayModel* overlays,
                    ChromeInkMonitor* chromeInk, QWidget* parent = nullptr);

    void setContent(const Asset& asset, bool active);
    bool isActive() const { return m_active; }
    ComparePane pane() const { return m_pane; }
    const std::optional<Asset>& asset() const { return m_asset; }
    QString caption() const;
    // The pane's name and description as a reader has them.
    const SpokenTexts& spokenTexts() const { return m_spoken; }
    QRect captionGeometry() const;

    ZoomableImageView* canvas() const { return m_canvas; }
    HistogramPanel* histogramPanel() const { return m_histogram; }
    // The ring: colour and width.
    QColor ringColor() const;
    double ringWidth() const { return m_active ? 3 : 1; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void layoutLayers();

    AppState& m_state;
    const ComparePane m_pane;
    LoupeOverlayModel* m_overlays;
    ChromeInkMonitor* m_chromeInk;
    ZoomableImageView* m_canvas;
    QWidget* m_ring;
    HistogramPanel* m_histogram;
    QLabel* m_caption;
    std::optional<Asset> m_asset;
    bool m_active = false;
    SpokenTexts m_spoken;
};

class CompareView final : public QWidget {
    Q_OBJECT
public:
    explicit CompareView(AppState& state, QWidget* parent = nullptr);

    // "name  ·  ★★  ·  Sharpness estimate 87 · limited confidence".
    static QString caption(const Asset& asset);

    ComparePaneView* leftPane() const { return m_left; }
    ComparePaneView* rightPane() const { return m_right; }
    LoupeOverlayModel* leftOverlays() const { return m_leftOverlays; }
    LoupeOverlayModel* rightOverlays() const { return m_rightOverlays; }
    // The inks under each pane's chrome; the compare top bar reads the left pane's top ink.
    ChromeInkMonitor* leftChromeInk() const { return m_leftInk; }
    ChromeInkMonitor* rightChromeInk() const { return m_rightInk; }
    const CompareOverlayAssignment& overlaySession() const { return m_session; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void scheduleRefresh();
    void refresh();
    void syncOverlayToggles();
    ComparePane activePane() const;
    std::optional<Asset> asset(const QString& id) const;

    AppState& m_state;
    LoupeOverlayModel* m_leftOverlays;
    LoupeOverlayModel* m_rightOverlays;
    CompareOverlayAssignment m_session;
    ChromeInkMonitor* m_leftInk;
    ChromeInkMonitor* m_rightInk;
    ComparePaneView* m_left;
    ComparePaneView* m_right;
    LoupeOverlayCommandSubscription* m_commands;
    std::optional<ComparePane> m_lastActive;
    double m_lastSensitivity;
    bool m_exitRequested = false;
    NextTurnUpdate m_update{this, [this] { refresh(); }};
};

} // namespace tarvo
