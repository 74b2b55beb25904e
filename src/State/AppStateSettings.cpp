// The user's settings: written whole after every change, read once while the state is built.

#include "State/AppState.h"

#include <QSettings>

#include <cmath>
#include <limits>

namespace tarvo {
namespace {

// Loading passes the stored values through the ordinary setters, so the work that follows an
// assignment runs as well, while isLoadingSettings_ holds back saving, the delayed reorder and the
// cache limit enforcement. Later, a setter of one of these settings ends up in persistSettings,
// which writes the whole set under these keys. The conversion of the cache limit to bytes
// saturates at both ends.
const QString blurThresholdKey = QStringLiteral("cull.settings.blurThreshold");
const QString peakingSensitivityKey = QStringLiteral("cull.settings.peakingSensitivity");
const QString keepersOnlyKey = QStringLiteral("cull.settings.keepersOnly");
const QString stackBurstsKey = QStringLiteral("cull.settings.stackBursts");
const QString showScenesKey = QStringLiteral("cull.settings.showScenes");
const QString peakingDefaultOnKey = QStringLiteral("cull.settings.peakingDefaultOn");
const QString histogramDefaultOnKey = QStringLiteral("cull.settings.histogramDefaultOn");
const QString cacheLimitGBKey = QStringLiteral("cull.settings.cacheLimitGB");

double clamped(double value, double upper)
{
    // NaN needs its own test: it compares false with everything, so std::min would hand it back.
    // With an upper bound of 100, -3 and NaN give 0, and 250 gives 100.
    if (std::isnan(value) || value < 0)
        return 0;
    return std::min(value, upper);
}

} // namespace

void AppState::loadSettings()
{
    // Must precede the first setter: restoring the blur threshold would otherwise save the whole
    // set and overwrite stored values not read yet.
    isLoadingSettings_ = true;
    if (defaults_) {
        QSettings& store = *defaults_;
        // A missing number leaves the member as it was, whereas a missing switch is assigned
        // false.
        if (store.contains(blurThresholdKey))
            setBlurThreshold(clamped(store.value(blurThresholdKey).toDouble(), 100));
        if (store.contains(peakingSensitivityKey))
            setPeakingSensitivity(clamped(store.value(peakingSensitivityKey).toDouble(), 1));
        setKeepersOnly(store.value(keepersOnlyKey, false).toBool());
        setStackBursts(store.value(stackBurstsKey, false).toBool());
        setShowScenes(store.value(showScenesKey, false).toBool());
        setPeakingDefaultOn(store.value(peakingDefaultOnKey, false).toBool());
        setHistogramDefaultOn(store.value(histogramDefaultOnKey, false).toBool());
        // Text that is no number reads as 0, and a negative limit is raised to 0.
        if (store.contains(cacheLimitGBKey))
            setCacheLimitGB(std::max<std::int64_t>(store.value(cacheLimitGBKey).toLongLong(), 0));
    } else {
        // No store: the same assignments with nothing stored, so the observers still run.
        setKeepersOnly(false);
        setStackBursts(false);
        setShowScenes(false);
        setPeakingDefaultOn(false);
        setHistogramDefaultOn(false);
    }
    isLoadingSettings_ = false;
}

void AppState::persistSettings()
{
    if (isLoadingSettings_ || !defaults_)
        return;
    QSettings& store = *defaults_;
    store.setValue(blurThresholdKey, blurThreshold_);
    store.setValue(peakingSensitivityKey, peakingSensitivity_);
    store.setValue(keepersOnlyKey, keepersOnly_);
    store.setValue(stackBurstsKey, stackBursts_);
    store.setValue(showScenesKey, showScenes_);
    store.setValue(peakingDefaultOnKey, peakingDefaultOn_);
    store.setValue(histogramDefaultOnKey, histogramDefaultOn_);
    store.setValue(cacheLimitGBKey, static_cast<qlonglong>(cacheLimitGB_));
}

std::int64_t AppState::cacheLimitBytes(std::int64_t gibibytes)
{
    constexpr std::int64_t gib = std::int64_t{1} << 30;
    if (gibibytes <= 0)
        return 0;
    // Dividing the maximum keeps the test itself from overflowing: 8589934591 is the largest count
    // that still fits, and one more returns the maximum.
    if (gibibytes > std::numeric_limits<std::int64_t>::max() / gib)
        return std::numeric_limits<std::int64_t>::max();
    return gibibytes * gib;
}

std::int64_t AppState::cacheLimitBytes() const
{
    return cacheLimitBytes(cacheLimitGB_);
}

// Replaces a pending delayed order recompute by one that runs after the visible order's delay.
void AppState::scheduleOrderRecompute()
{
    // While loading, setBlurThreshold gets here too, but the setKeepersOnly call after it applies
    // the order without a delay.
    if (isLoadingSettings_)
        return;
    order_.scheduleDelayed(); // restarting replaces the pending recompute
}

} // namespace tarvo
