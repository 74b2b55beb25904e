/*
 * Computes focus peaking, the histogram and the clipping overlay for the current loupe image on
 * the global thread pool and publishes the results on the GUI thread. Toggles, a new sensitivity
 * and new images lead to start, which gives the job its own copy of the image and the current
 * compute token. A result is published only if that token is still current, so one made for a
 * replaced image is dropped. Jobs leave the model's members alone until they are back on the GUI
 * thread, so there is no lock.
 */
#include "Views/LoupeOverlayModel.h"

#include "Analysis/ClippingOverlay.h"
#include "Analysis/FocusPeaking.h"
#include "Concurrency/MainThread.h"

#include <QThreadPool>

namespace tarvo {

namespace {
constexpr double fallbackSensitivity = 0.5;

// A higher number only moves a job ahead of others still queued; it does not interrupt one that is
// running.
int poolPriority(OverlayPriority priority)
{
    return priority == OverlayPriority::userInitiated ? 1 : 0;
}
} // namespace

OverlayComputations OverlayComputations::standard()
{
    return {[](const QImage& image, double sensitivity) { return FocusPeaking::overlay(image, sensitivity); },
            [](const QImage& image) { return Histogram::compute(image); },
            [](const QImage& image) { return ClippingOverlay::image(image); }};
}

// Stopping is cooperative: the job looks at the request only before and after computing. Clearing
// live makes a second call do nothing.
void LoupeOverlayModel::Running::cancel()
{
    if (live)
        stop.request_stop();
    live = false;
}

LoupeOverlayModel::LoupeOverlayModel(OverlayComputations computations, QObject* parent)
    : QObject(parent), m_computations(std::move(computations))
{
}

// Jobs still on the pool hold copies of the image and of the functions they call, so they can
// outlive the model; their results are dropped once the model pointer is null.
LoupeOverlayModel::~LoupeOverlayModel() = default;

// Defaults are applied only until the first overlay command from the user, so a later bind cannot
// undo that choice. Just the switches are set here; no pass is started.
void LoupeOverlayModel::bind(QObject* appState, bool seedDefaults)
{
    m_appState = appState;
    if (!seedDefaults || m_didUserToggleOverlay)
        return;
    if (auto* settings = qobject_cast<LoupeOverlaySettings*>(appState)) {
        setPeakingOn(settings->peakingDefaultOn());
        setHistogramOn(settings->histogramDefaultOn());
    }
}

void LoupeOverlayModel::handle(const LoupeCommand& command)
{
    OverlayToggleState toggles = this->toggles();
    if (!toggles.apply(command))
        return;
    m_didUserToggleOverlay = true;
    applyLiveToggles(toggles);
}

void LoupeOverlayModel::applyLiveToggles(const OverlayToggleState& toggles)
{
    // Taken before the setters overwrite the switches, so that only passes whose switch really
    // changed are acted on.
    const OverlayToggleState before = this->toggles();
    const bool clipping = toggles.clippingOn && toggles.histogramOn; // clipping needs the histogram
    setPeakingOn(toggles.peakingOn);
    setHistogramOn(toggles.histogramOn);
    setClippingOn(clipping);

    if (before.peakingOn != m_peakingOn) {
        if (m_peakingOn)
            start(Pass::peaking, OverlayPriority::userInitiated);
        else
            publishPeaking(std::nullopt);
    }
    // A histogram switched off keeps its last value; the panel is hidden by the switch.
    if (before.histogramOn != m_histogramOn && m_histogramOn)
        start(Pass::histogram, OverlayPriority::userInitiated);
    if (before.clippingOn != m_clippingOn) {
        if (m_clippingOn)
            start(Pass::clipping, OverlayPriority::userInitiated);
        else
            publishClipping(std::nullopt);
    }
}

void LoupeOverlayModel::sensitivityChanged()
{
    if (m_peakingOn)
        start(Pass::peaking, OverlayPriority::userInitiated);
}

void LoupeOverlayModel::setCurrentImage(const std::optional<QImage>& image,
                                        const std::optional<QString>& frame)
{
    if (image && !image->isNull()) {
        accept(*image, frame);
        return;
    }
    m_currentImage.reset();
    m_sourceFrame = frame;
    // Cancelling reaches jobs that are queued or computing; the bump also rejects results already
    // posted to the GUI thread.
    m_computeToken.bump();
    m_peakingTask.cancel();
    m_histogramTask.cancel();
    m_clippingTask.cancel();
    publishPeaking(std::nullopt);
    publishHistogram(HistogramData::empty());
    publishClipping(std::nullopt);
}

// Two missing frames compare equal, so without frame identities a fallback is ignored while an
// image is held. After setCurrentImage has cleared the image, the fallback is accepted even for
// the frame recorded there.
void LoupeOverlayModel::setFullFrameFallback(const QImage& image, const std::optional<QString>& frame)
{
    // The preview of the same frame is already the input: the overlays stay on the cheaper image.
    if (m_currentImage && m_sourceFrame == frame)
        return;
    if (image.isNull())
        return;
    accept(image, frame);
}

void LoupeOverlayModel::accept(const QImage& image, const std::optional<QString>& frame)
{
    m_currentImage = image;
    m_sourceFrame = frame;
    // Has to come before restartPasses, because start stamps jobs with the current token and
    // results with an older one are dropped.
    m_computeToken.bump();
    restartPasses();
}

void LoupeOverlayModel::restartPasses()
{
    // The previous image's outputs stay published until the new results replace them.
    if (m_peakingOn)
        start(Pass::peaking, OverlayPriority::utility);
    if (m_histogramOn)
        start(Pass::histogram, OverlayPriority::utility);
    if (m_histogramOn && m_clippingOn)
        start(Pass::clipping, OverlayPriority::utility);
}

LoupeOverlayModel::Running& LoupeOverlayModel::running(Pass pass)
{
    switch (pass) {
    case Pass::peaking:
        return m_peakingTask;
    case Pass::histogram:
        return m_histogramTask;
    case Pass::clipping:
        break;
    }
    return m_clippingTask;
}

double LoupeOverlayModel::sensitivity() const
{
    if (auto* settings = qobject_cast<LoupeOverlaySettings*>(m_appState.data()))
        return settings->peakingSensitivity();
    return fallbackSensitivity;
}

void LoupeOverlayModel::start(Pass pass, OverlayPriority priority)
{
    if (!m_currentImage) {
        switch (pass) {
        case Pass::peaking:
            publishPeaking(std::nullopt);
            break;
        case Pass::histogram:
            publishHistogram(HistogramData::empty());
            break;
        case Pass::clipping:
            publishClipping(std::nullopt);
            break;
        }
        return;
    }

    // Read here, on the GUI thread, so that the job carries a plain number and never asks the
    // settings object.
    const double peakingSensitivity = pass == Pass::peaking ? sensitivity() : 0;
    const std::uint64_t token = m_computeToken.current();
    Running& slot = running(pass);
    slot.cancel();
    // A stop request cannot be withdrawn, so the new job needs a fresh source; reusing the
    // cancelled one would end it at its first check.
    slot.stop = std::stop_source();
    slot.live = true;

    QPointer<LoupeOverlayModel> model(this);
    QThreadPool::globalInstance()->start(
        [pass, image = *m_currentImage, peakingSensitivity, token, model, stop = slot.stop.get_token(),
         computations = m_computations] {
            if (stop.stop_requested())
                return;
            std::optional<QImage> overlay;
            HistogramData data;
            if (pass == Pass::peaking)
                overlay = computations.peaking(image, peakingSensitivity);
            else if (pass == Pass::histogram)
                data = computations.histogram(image);
            else
                overlay = computations.clipping(image);
            if (stop.stop_requested())
                return;
            // The model is only looked at on the GUI thread, where it lives and dies.
            MainThread::post([pass, token, model, overlay = std::move(overlay), data]() mutable {
                // If the token moved from 7 to 8 while this call waited in the queue, a result
                // stamped 7 is stale.
                if (!model || !model->m_computeToken.isCurrent(token))
                    return;
                if (pass == Pass::peaking)
                    model->publishPeaking(std::move(overlay));
                else if (pass == Pass::histogram)
                    model->publishHistogram(data);
                else
                    model->publishClipping(std::move(overlay));
            });
        },
        poolPriority(priority));
}

// Emits even when the value is unchanged, and starts no pass itself.
void LoupeOverlayModel::setPeakingOn(bool on)
{
    m_peakingOn = on;
    Q_EMIT peakingOnChanged(on);
}

void LoupeOverlayModel::setHistogramOn(bool on)
{
    m_histogramOn = on;
    Q_EMIT histogramOnChanged(on);
}

void LoupeOverlayModel::setClippingOn(bool on)
{
    m_clippingOn = on;
    Q_EMIT clippingOnChanged(on);
}

void LoupeOverlayModel::publishPeaking(std::optional<QImage> overlay)
{
    // Stored before the signal, so a slot that reads the overlay sees the new one.
    m_peakingOverlay = std::move(overlay);
    Q_EMIT peakingOverlayChanged();
}

void LoupeOverlayModel::publishHistogram(HistogramData data)
{
    m_histogram = data;
    Q_EMIT histogramChanged();
}

void LoupeOverlayModel::publishClipping(std::optional<QImage> overlay)
{
    m_clippingOverlay = std::move(overlay);
    Q_EMIT clippingOverlayChanged();
}

} // namespace tarvo
