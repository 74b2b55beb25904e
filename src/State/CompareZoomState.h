#pragma once
// How far each compare pane is zoomed and where it looks, so the two panes can move together
// (synced) or independently (separate). A zoom is kept independent of image and pane sizes: a
// factor of the pane's fit and a centre as a fraction of the image (x from the left, y from the
// top). Nothing is saved: every launch starts synced at fit.

#include <QObject>
#include <QPointF>
#include <QSizeF>

namespace tarvo {

// Which pane of the two-up compare.
enum class ComparePane { left, right };

class CompareZoomState final : public QObject {
    Q_OBJECT
public:
    struct PaneZoom {
        double factor = 1;        // 1 fit; -1 actual size; below 1 shown as fit
        QPointF center{0.5, 0.5}; // not clamped to 0...1

        static PaneZoom fit() { return {}; }
        // Actual size, or more than 1.001 × the fit.
        bool isZoomed() const;
        bool operator==(const PaneZoom& other) const
        {
            return factor == other.factor && center.x() == other.center.x() && center.y() == other.center.y();
        }
    };

    static constexpr double actualSize = -1;
    static constexpr double magnifyStep = 1.5;

    // The process-wide instance.
    static CompareZoomState& shared();

    explicit CompareZoomState(QObject* parent = nullptr);

    bool synced() const { return m_synced; }
    // The one zoom of both panes while synced.
    PaneZoom sharedZoom() const { return m_shared; }
    PaneZoom leftZoom() const { return m_left; }
    PaneZoom rightZoom() const { return m_right; }

    PaneZoom zoom(ComparePane pane) const;
    // Stored as given: no clamping, no rounding, no comparison with the old value.
    void setZoom(const PaneZoom& zoom, ComparePane pane);

    void toggleSync(ComparePane activePane);
    void resetToFit(); // keeps the mode
    void toggleActualSizeActive(ComparePane activePane);
    void magnifyActive(double multiplier, ComparePane activePane);

    static double magnification(double factor, double fit);
    static double factor(double magnification, double fit);
    static QPointF docPoint(QPointF center, QSizeF docSize);
    static QPointF normalizedCenter(QPointF docPoint, QSizeF docSize);

Q_SIGNALS:
    // Every assignment notifies, also an unchanged value.
    void syncedChanged(bool synced);
    void sharedZoomChanged();
    void leftZoomChanged();
    void rightZoomChanged();

private:
    void assignShared(const PaneZoom& zoom);
    void assignLeft(const PaneZoom& zoom);
    void assignRight(const PaneZoom& zoom);

    bool m_synced = true;
    PaneZoom m_shared;
    PaneZoom m_left;
    PaneZoom m_right;
};

} // namespace tarvo
