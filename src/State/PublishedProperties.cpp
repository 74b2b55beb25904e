// The setters of the properties that nothing follows: each stores, then notifies, also when the
// value is equal. This file also gives the change signals a home in the library.

#include "State/PublishedProperties.h"

namespace tarvo {

// T is deduced from both the field and the value, so a setter's parameter must have exactly the
// type of its field: an int passed for the std::int64_t count would not compile. The signal is
// passed as a member pointer, which lets one body serve all these setters.
template <class T> void PublishedProperties::assign(T& field, T value, void (PublishedProperties::*changed)())
{
    // The store has to come before the signal. A directly connected slot reads the getter while
    // the signal is being sent, and in the other order it would still find the old value.
    field = std::move(value);
    // Q_EMIT expands to nothing, so this is a plain call through the member pointer. Directly
    // connected slots run before the setter returns, and a slot that sets the same property again
    // nests inside this call.
    Q_EMIT(this->*changed)();
}

// Replaces the whole list and leaves the groups, the keepers and the selection as they were. A
// caller whose new list makes those outdated has to set them as well.
void PublishedProperties::setAssets(QList<Asset> value)
{
    assign(assets_, std::move(value), &PublishedProperties::assetsChanged);
}
void PublishedProperties::setFolder(std::optional<QString> value)
{
    assign(folder_, std::move(value), &PublishedProperties::folderChanged);
}
// RecentFolders passes in what the catalogue gave, newest first and at most 10 entries, or an
// empty list when there is no catalogue.
void PublishedProperties::setRecentFolders(QList<RecentFolder> value)
{
    assign(recentFolders_, std::move(value), &PublishedProperties::recentFoldersChanged);
}
void PublishedProperties::setView(ViewMode value)
{
    assign(view_, std::move(value), &PublishedProperties::viewChanged);
}
// Changes the set alone: selectionIndex_ keeps its value and its signal is not sent.
void PublishedProperties::setSelectedIDs(QSet<QString> value)
{
    assign(selectedIDs_, std::move(value), &PublishedProperties::selectedIDsChanged);
}
void PublishedProperties::setShowInfo(bool value)
{
    assign(showInfo_, std::move(value), &PublishedProperties::showInfoChanged);
}
void PublishedProperties::setAutoAdvance(bool value)
{
    assign(autoAdvance_, std::move(value), &PublishedProperties::autoAdvanceChanged);
}
void PublishedProperties::setGridColumnCount(int value)
{
    assign(gridColumnCount_, std::move(value), &PublishedProperties::gridColumnCountChanged);
}
void PublishedProperties::setIsSearchPresented(bool value)
{
    assign(isSearchPresented_, std::move(value), &PublishedProperties::isSearchPresentedChanged);
}
void PublishedProperties::setExpandedBurstIDs(QSet<QString> value)
{
    assign(expandedBurstIDs_, std::move(value), &PublishedProperties::expandedBurstIDsChanged);
}
// Groups and keepers are announced separately. Between setGroups and setKeeperIDs, a slot on
// groupsChanged still reads the previous keepers.
void PublishedProperties::setGroups(QList<BurstGroup> value)
{
    assign(groups_, std::move(value), &PublishedProperties::groupsChanged);
}
void PublishedProperties::setKeeperIDs(QSet<QString> value)
{
    assign(keeperIDs_, std::move(value), &PublishedProperties::keeperIDsChanged);
}
void PublishedProperties::setIndexProgress(std::optional<IndexProgress> value)
{
    assign(indexProgress_, std::move(value), &PublishedProperties::indexProgressChanged);
}
void PublishedProperties::setIsScanning(bool value)
{
    assign(isScanning_, std::move(value), &PublishedProperties::isScanningChanged);
}
void PublishedProperties::setCatalogueInUseElsewhere(bool value)
{
    assign(catalogueInUseElsewhere_, std::move(value), &PublishedProperties::catalogueInUseElsewhereChanged);
}
void PublishedProperties::setVeskAvailableCached(bool value)
{
    assign(veskAvailableCached_, std::move(value), &PublishedProperties::veskAvailableCachedChanged);
}
// The error text and its URL are two properties with two signals, so a slot on the first one set
// can still read the old value of the other.
void PublishedProperties::setOpenError(std::optional<QString> value)
{
    assign(openError_, std::move(value), &PublishedProperties::openErrorChanged);
}
void PublishedProperties::setOpenErrorURL(std::optional<QString> value)
{
    assign(openErrorURL_, std::move(value), &PublishedProperties::openErrorURLChanged);
}
void PublishedProperties::setFolderNotice(std::optional<QString> value)
{
    assign(folderNotice_, std::move(value), &PublishedProperties::folderNoticeChanged);
}
void PublishedProperties::setRelinkOffer(std::optional<IdentityRelinkOffer> value)
{
    assign(relinkOffer_, std::move(value), &PublishedProperties::relinkOfferChanged);
}
// Passed without std::move because copying and moving a 64-bit integer are the same thing.
void PublishedProperties::setMissingPhotoDecisions(std::int64_t value)
{
    assign(missingPhotoDecisions_, value, &PublishedProperties::missingPhotoDecisionsChanged);
}
void PublishedProperties::setInactiveRelinkCandidates(QList<IdentityInactiveRelinkCandidate> value)
{
    assign(inactiveRelinkCandidates_, std::move(value),
           &PublishedProperties::inactiveRelinkCandidatesChanged);
}
void PublishedProperties::setInactiveRelinkSelectedURL(std::optional<QString> value)
{
    assign(inactiveRelinkSelectedURL_, std::move(value),
           &PublishedProperties::inactiveRelinkSelectedURLChanged);
}
void PublishedProperties::setInactiveRelinkError(std::optional<QString> value)
{
    assign(inactiveRelinkError_, std::move(value), &PublishedProperties::inactiveRelinkErrorChanged);
}
// An inspection sets this to true before its worker starts and to false after the candidates and
// the error are in place, so a slot that sees it turn false there reads the final result.
void PublishedProperties::setInactiveRelinkBusy(bool value)
{
    assign(inactiveRelinkBusy_, std::move(value), &PublishedProperties::inactiveRelinkBusyChanged);
}
void PublishedProperties::setIdentityChecksPausedReason(std::optional<QString> value)
{
    assign(identityChecksPausedReason_, std::move(value),
           &PublishedProperties::identityChecksPausedReasonChanged);
}
void PublishedProperties::setRatingsMergeFailed(bool value)
{
    assign(ratingsMergeFailed_, std::move(value), &PublishedProperties::ratingsMergeFailedChanged);
}
// Takes the complete map. To change one entry, a caller copies the current map, edits the copy and
// passes that in, otherwise the other entries are lost.
void PublishedProperties::setGridDerivativeEpoch(QHash<QString, std::uint64_t> value)
{
    assign(gridDerivativeEpoch_, std::move(value), &PublishedProperties::gridDerivativeEpochChanged);
}
void PublishedProperties::setStudioFeedback(std::optional<StudioFeedback> value)
{
    assign(studioFeedback_, std::move(value), &PublishedProperties::studioFeedbackChanged);
}
void PublishedProperties::setCompareNotice(std::optional<CompareNotice> value)
{
    assign(compareNotice_, std::move(value), &PublishedProperties::compareNoticeChanged);
}
void PublishedProperties::setCullFeedback(std::optional<TarvoFeedback> value)
{
    assign(cullFeedback_, std::move(value), &PublishedProperties::cullFeedbackChanged);
}
void PublishedProperties::setCompare(std::optional<CompareState> value)
{
    assign(compare_, std::move(value), &PublishedProperties::compareChanged);
}

} // namespace tarvo

#include "moc_PublishedProperties.cpp"
