#pragma once
// The loupe's histogram switch: shows the overlay model's latest histogram while its histogram
// switch is on, and takes no space at all while it is off.

#include <QWidget>

namespace tarvo {

class HistogramOverlay;
class LoupeOverlayModel;

class HistogramPanel final : public QWidget {
    Q_OBJECT
public:
    explicit HistogramPanel(LoupeOverlayModel* overlays, QWidget* parent = nullptr);

    HistogramOverlay* overlay() const { return m_overlay; }

private:
    void sync();

    LoupeOverlayModel* m_overlays;
    HistogramOverlay* m_overlay;
};

} // namespace tarvo
