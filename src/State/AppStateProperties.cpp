// The setters of the published properties that something must follow. Each stores, notifies, then
// runs what must follow the assignment; the notification fires on every assignment, also of an
// equal value. The setters that only store and notify are PublishedProperties' own.

#include "Indexer/InteractionMonitor.h"
#include "Platform/LoupeProbe.h"
#include "State/AppState.h"

namespace tarvo {

// ------------------------------------------------------------------ the visible order

void AppState::setApplied(AppliedOrder value)
{
    order_.setApplied(std::move(value));
    Q_EMIT appliedChanged();
}

// ------------------------------------------------------------------ view state with observers

void AppState::setSelectionIndex(std::optional<int> value)
{
    selectionIndex_ = value;
    Q_EMIT selectionIndexChanged();
    // Operations that move the cursor while keeping a multi-selection, or that restore a cursor
    // themselves, hold a Navigation::CollapseSuppression around their assignment.
    if (navigation_.isSelectionCollapseSuppressed())
        return;
    const std::optional<Asset> cursor = selected();
    setSelectedIDs(cursor ? QSet<QString>{cursor->id} : QSet<QString>{});
    navigation_.setSelectionAnchorID(cursor ? std::optional<QString>(cursor->id) : std::nullopt);
    if (cursor) {
        LoupeProbe::event(QStringLiteral("nav"), cursor->id);
        // Background indexing backs off while the user moves through the shoot.
        interactionMonitor_.noteInteraction(InteractionMonitor::now());
        session_->noteSelectionMoved();
    }
    scheduleResumeWrite();
}

void AppState::setFilter(Filter value)
{
    filter_ = std::move(value);
    Q_EMIT filterChanged();
    setExpandedBurstIDs({});
    applyRequestedOrder(true);
}

void AppState::setSortSpec(SortSpec value)
{
    sortSpec_ = value;
    Q_EMIT sortSpecChanged();
    setExpandedBurstIDs({});
    applyRequestedOrder(true);
}

// The same key keeps its direction; a new key starts ascending for capture time and name,
// descending for rating and sharpness.
void AppState::setSort(SortKey key)
{
    // Choosing the current key again keeps its direction; a new key starts in its own.
    const SortSpec next = key == sortSpec_.key ? sortSpec_ : SortSpec::defaultFor(key);
    setSortSpec(next);
}

void AppState::setSearchQuery(SearchQuery value)
{
    const bool changed = !(value == searchQuery_);
    searchQuery_ = std::move(value);
    Q_EMIT searchQueryChanged();
    if (!changed)
        return;
    setExpandedBurstIDs({});
    applyRequestedOrder(true);
}

// ------------------------------------------------------------------ settings with observers

void AppState::setBlurThreshold(double value)
{
    blurThreshold_ = value;
    Q_EMIT blurThresholdChanged();
    persistSettings();
    scheduleOrderRecompute();
}

void AppState::setPeakingSensitivity(double value)
{
    peakingSensitivity_ = value;
    Q_EMIT peakingSensitivityChanged();
    persistSettings();
}

void AppState::setKeepersOnly(bool value)
{
    keepersOnly_ = value;
    Q_EMIT keepersOnlyChanged();
    setExpandedBurstIDs({});
    persistSettings();
    applyRequestedOrder(true);
}

void AppState::setStackBursts(bool value)
{
    stackBursts_ = value;
    Q_EMIT stackBurstsChanged();
    if (isLoadingSettings_)
        return;
    persistSettings();
    if (!value)
        setExpandedBurstIDs({});
    invalidateDisplayItems();
}

void AppState::setShowScenes(bool value)
{
    showScenes_ = value;
    Q_EMIT showScenesChanged();
    persistSettings();
    invalidateDisplayItems();
}

void AppState::setPeakingDefaultOn(bool value)
{
    peakingDefaultOn_ = value;
    Q_EMIT peakingDefaultOnChanged();
    persistSettings();
}

void AppState::setHistogramDefaultOn(bool value)
{
    histogramDefaultOn_ = value;
    Q_EMIT histogramDefaultOnChanged();
    persistSettings();
}

void AppState::setCacheLimitGB(std::int64_t value)
{
    cacheLimitGB_ = value;
    Q_EMIT cacheLimitGBChanged();
    persistSettings();
    if (!isLoadingSettings_)
        derivativeCache_.startCacheLimitEnforcement();
}

// Hands a pending delayed recompute over to an immediate one; true when one was pending.
bool AppState::consumePendingSliderRebuild()
{
    if (!order_.hasPendingDelayed())
        return false;
    order_.stopDelayed();
    setExpandedBurstIDs({});
    return true;
}

void AppState::setPersistenceWriteFailed(bool value)
{
    persistenceWriteFailed_ = value;
    Q_EMIT persistenceWriteFailedChanged();
}

} // namespace tarvo
