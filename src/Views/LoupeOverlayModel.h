#pragma once
// The state behind the analysis aids of one photo view (focus peaking, histogram, clipping): the
// three switches, the three computed outputs, the image they are computed from, and the token
// that keeps a late result for an old image from ever being shown. Pixel work runs on the thread
// pool; results are published on the GUI thread only while their token is still current.

#include "Analysis/Histogram.h"
#include "Concurrency/Generation.h"
#include "State/LoupeCommand.h"
#include "Views/OverlayToggleState.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>

namespace tarvo {

// What the model reads of the central state; the application state implements it and declares
// it with Q_INTERFACES so the model can hold the state weakly.
class LoupeOverlaySettings {
public:
    virtual ~LoupeOverlaySettings() = default;
    virtual double peakingSensitivity() const = 0; // 0...1
    virtual bool peakingDefaultOn() const = 0;
    virtual bool histogramDefaultOn() const = 0;
};

// The three pixel computations; replaceable so tests can control when each one finishes.
struct OverlayComputations {
    std::function<std::optional<QImage>(const QImage&, double sensitivity)> peaking;
    std::function<HistogramData(const QImage&)> histogram;
    std::function<std::optional<QImage>(const QImage&)> clipping;

    static OverlayComputations standard();
};

enum class OverlayPriority { userInitiated, utility };

class LoupeOverlayModel final : public QObject {
    Q_OBJECT
public:
    explicit LoupeOverlayModel(OverlayComputations computations = OverlayComputations::standard(),
                               QObject* parent = nullptr);
    ~LoupeOverlayModel() override; // running passes find the model gone and drop their results

    bool peakingOn() const { return m_peakingOn; }
    bool histogramOn() const { return m_histogramOn; }
    bool clippingOn() const { return m_clippingOn; } // held false whenever the histogram is off
    const std::optional<QImage>& peakingOverlay() const { return m_peakingOverlay; }
    const HistogramData& histogram() const { return m_histogram; }
    const std::optional<QImage>& clippingOverlay() const { return m_clippingOverlay; }
    OverlayToggleState toggles() const { return {m_peakingOn, m_histogramOn, m_clippingOn}; }

    // Holds `appState` weakly (it must implement LoupeOverlaySettings). With `seedDefaults`, and
    // until the user's first overlay command on this model, copies the default switches; no
    // pass starts until the next input image.
    void bind(QObject* appState, bool seedDefaults);

    // Applies one of the three overlay toggles; every other command is ignored.
    void handle(const LoupeCommand& command);
    // Makes `toggles` the switches and starts or clears exactly the passes whose switch changed.
    void applyLiveToggles(const OverlayToggleState& toggles);
    // Recomputes focus peaking (only while it is on) after the sensitivity changed.
    void sensitivityChanged();

    // The displayed image, unconditionally; none empties every output and cancels the passes.
    void setCurrentImage(const std::optional<QImage>& image, const std::optional<QString>& frame);
    // The full decode, taken only when no input image of the same frame is set.
    void setFullFrameFallback(const QImage& image, const std::optional<QString>& frame);

Q_SIGNALS:
    void peakingOnChanged(bool on);
    void histogramOnChanged(bool on);
    void clippingOnChanged(bool on);
    void peakingOverlayChanged();
    void histogramChanged();
    void clippingOverlayChanged();

private:
    enum class Pass { peaking, histogram, clipping };
    struct Running {
        std::stop_source stop;
        bool live = false;
        void cancel();
    };

    void setPeakingOn(bool on);
    void setHistogramOn(bool on);
    void setClippingOn(bool on);
    void publishPeaking(std::optional<QImage> overlay);
    void publishHistogram(HistogramData data);
    void publishClipping(std::optional<QImage> overlay);

    void accept(const QImage& image, const std::optional<QString>& frame);
    void restartPasses();
    void start(Pass pass, OverlayPriority priority);
    Running& running(Pass pass);
    double sensitivity() const;

    OverlayComputations m_computations;

    bool m_peakingOn = false;
    bool m_histogramOn = false;
    bool m_clippingOn = false;
    std::optional<QImage> m_peakingOverlay;
    HistogramData m_histogram = HistogramData::empty();
    std::optional<QImage> m_clippingOverlay;

    std::optional<QImage> m_currentImage;
    std::optional<QString> m_sourceFrame;
    Generation m_computeToken; // renewed with every accepted input image
    Running m_peakingTask;
    Running m_histogramTask;
    Running m_clippingTask;
    QPointer<QObject> m_appState;
    bool m_didUserToggleOverlay = false;
};

} // namespace tarvo

#define TarvoLoupeOverlaySettings_iid "com.quaro.tarvo.LoupeOverlaySettings"
Q_DECLARE_INTERFACE(tarvo::LoupeOverlaySettings, TarvoLoupeOverlaySettings_iid)
