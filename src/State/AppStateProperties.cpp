// The published properties' setters. Each stores, notifies, then runs what must follow the
// assignment; the notification fires on every assignment, also of an equal value.

#include "Indexer/InteractionMonitor.h"
#include "Platform/LoupeProbe.h"
#include "State/AppState.h"

namespace tarvo {

template <class T> void AppState::assign(T& field, T value, void (AppState::*changed)())
{
    field = std::move(value);
    Q_EMIT(this->*changed)();
}

// ------------------------------------------------------------------ properties without an observer

void AppState::setAssets(QList<Asset> value)
{
    assign(assets_, std::move(value), &AppState::assetsChanged);
}
void AppState::setFolder(std::optional<QString> value)
{
    assign(folder_, std::move(value), &AppState::folderChanged);
}
void AppState::setRecentFolders(QList<RecentFolder> value)
{
    assign(recentFolders_, std::move(value), &AppState::recentFoldersChanged);
}
void AppState::setView(ViewMode value)
{
    assign(view_, std::move(value), &AppState::viewChanged);
}
void AppState::setSelectedIDs(QSet<QString> value)
{
    assign(selectedIDs_, std::move(value), &AppState::selectedIDsChanged);
}
void AppState::setShowInfo(bool value)
{
    assign(showInfo_, std::move(value), &AppState::showInfoChanged);
}
void AppState::setAutoAdvance(bool value)
{
    assign(autoAdvance_, std::move(value), &AppState::autoAdvanceChanged);
}
void AppState::setGridColumnCount(int value)
{
    assign(gridColumnCount_, std::move(value), &AppState::gridColumnCountChanged);
}
void AppState::setIsSearchPresented(bool value)
{
    assign(isSearchPresented_, std::move(value), &AppState::isSearchPresentedChanged);
}
void AppState::setExpandedBurstIDs(QSet<QString> value)
{
    assign(expandedBurstIDs_, std::move(value), &AppState::expandedBurstIDsChanged);
}
void AppState::setGroups(QList<BurstGroup> value)
{
    assign(groups_, std::move(value), &AppState::groupsChanged);
}
void AppState::setKeeperIDs(QSet<QString> value)
{
    assign(keeperIDs_, std::move(value), &AppState::keeperIDsChanged);
}
void AppState::setIndexProgress(std::optional<IndexProgress> value)
{
    assign(indexProgress_, std::move(value), &AppState::indexProgressChanged);
}
void AppState::setIsScanning(bool value)
{
    assign(isScanning_, std::move(value), &AppState::isScanningChanged);
}
void AppState::setVeskAvailableCached(bool value)
{
    assign(veskAvailableCached_, std::move(value), &AppState::veskAvailableCachedChanged);
}
void AppState::setOpenError(std::optional<QString> value)
{
    assign(openError_, std::move(value), &AppState::openErrorChanged);
}
void AppState::setOpenErrorURL(std::optional<QString> value)
{
    assign(openErrorURL_, std::move(value), &AppState::openErrorURLChanged);
}
void AppState::setRelinkOffer(std::optional<IdentityRelinkOffer> value)
{
    assign(relinkOffer_, std::move(value), &AppState::relinkOfferChanged);
}
void AppState::setInactiveRelinkCandidates(QList<IdentityInactiveRelinkCandidate> value)
{
    assign(inactiveRelinkCandidates_, std::move(value), &AppState::inactiveRelinkCandidatesChanged);
}
void AppState::setInactiveRelinkSelectedURL(std::optional<QString> value)
{
    assign(inactiveRelinkSelectedURL_, std::move(value), &AppState::inactiveRelinkSelectedURLChanged);
}
void AppState::setInactiveRelinkError(std::optional<QString> value)
{
    assign(inactiveRelinkError_, std::move(value), &AppState::inactiveRelinkErrorChanged);
}
void AppState::setInactiveRelinkBusy(bool value)
{
    assign(inactiveRelinkBusy_, std::move(value), &AppState::inactiveRelinkBusyChanged);
}
void AppState::setIdentityChecksPausedReason(std::optional<QString> value)
{
    assign(identityChecksPausedReason_, std::move(value), &AppState::identityChecksPausedReasonChanged);
}
void AppState::setRatingsMergeFailed(bool value)
{
    assign(ratingsMergeFailed_, std::move(value), &AppState::ratingsMergeFailedChanged);
}
void AppState::setApplied(AppliedOrder value)
{
    order_.setApplied(std::move(value));
    Q_EMIT appliedChanged();
}
void AppState::setGridDerivativeEpoch(QHash<QString, std::uint64_t> value)
{
    assign(gridDerivativeEpoch_, std::move(value), &AppState::gridDerivativeEpochChanged);
}
void AppState::setStudioFeedback(std::optional<StudioFeedback> value)
{
    assign(studioFeedback_, std::move(value), &AppState::studioFeedbackChanged);
}
void AppState::setCompareNotice(std::optional<CompareNotice> value)
{
    assign(compareNotice_, std::move(value), &AppState::compareNoticeChanged);
}
void AppState::setCullFeedback(std::optional<TarvoFeedback> value)
{
    assign(cullFeedback_, std::move(value), &AppState::cullFeedbackChanged);
}
void AppState::setCompare(std::optional<CompareState> value)
{
    assign(compare_, std::move(value), &AppState::compareChanged);
}

// ------------------------------------------------------------------ view state with observers

void AppState::setSelectionIndex(std::optional<int> value)
{
    selectionIndex_ = value;
    Q_EMIT selectionIndexChanged();
    // Operations that move the cursor while keeping a multi-selection, or that restore a cursor
    // themselves, set the flag around their assignment.
    if (suppressSelectionCollapse)
        return;
    const std::optional<Asset> cursor = selected();
    setSelectedIDs(cursor ? QSet<QString>{cursor->id} : QSet<QString>{});
    selectionAnchorID = cursor ? std::optional<QString>(cursor->id) : std::nullopt;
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
        startCacheLimitEnforcement();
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
