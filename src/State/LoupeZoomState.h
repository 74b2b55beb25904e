#pragma once
// Whether the loupe is zoomed in beyond its fit, so the keyboard can decide what Esc means without
// holding the zoom engine. Only the loupe's zoom engine writes it; compare panes never do.

#include <QObject>

#include <optional>

namespace tarvo {

class LoupeZoomState final : public QObject {
    Q_OBJECT
public:
    static LoupeZoomState& shared();

    bool isZoomed() const { return m_zoomed; }
    void setZoomed(bool zoomed); // notifies on every assignment

    // True when the magnification exceeds the fit by more than 0.001; false without a fit.
    static bool zoomedBeyondFit(double magnification, std::optional<double> fit);

Q_SIGNALS:
    void isZoomedChanged(bool zoomed);

private:
    LoupeZoomState() = default;
    bool m_zoomed = false;
};

} // namespace tarvo
