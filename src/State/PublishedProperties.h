/*
 * Keeps the state as protected fields, hands it out through const getters and announces changes
 * through signals without arguments. A public setter goes through the private assign, which stores
 * first and signals second, so a slot gets the new value by calling the getter. Fields such as the
 * filter and the sort order have a getter and a signal but no setter here, and the derived class
 * writes and announces those itself. Each property is announced on its own, so code that changes
 * several decides in which order observers see them.
 */
#pragma once
// The published properties of the central state: their values and their change signals. Every
// view reads them here and observes the signals. The setters of properties that nothing follows
// are here too; those whose assignment something must follow (re-deriving the order, persisting
// the settings, collapsing the selection ...) belong to the central state itself (AppState.h,
// AppStateProperties.cpp), which is the only class that derives from this one.

#include "Indexer/Grouping.h"
#include "Indexer/IndexProgress.h"
#include "Model/Asset.h"
#include "Model/Filter.h"
#include "Model/SortSpec.h"
#include "Model/ViewMode.h"
#include "State/CompareState.h"
#include "State/SearchQuery.h"
#include "State/TarvoFeedback.h"
#include "Store/IdentityTypes.h"
#include "Store/RecentFolder.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace tarvo {

// The constructor is protected, so an object exists only as the base of a derived one. As a
// QObject it cannot be copied, and observers connect to the one instance.
class PublishedProperties : public QObject {
    Q_OBJECT

public:
    // Public so that other code can name the same default that blurThreshold_ starts from, instead
    // of repeating the 30.
    static constexpr double defaultBlurThreshold = 30;
    static constexpr std::int64_t defaultCacheLimitGB = 20;

    // Getters that return a reference give the live field, not a snapshot: the next setter call
    // changes what it refers to. Code that needs the old value across such a call must copy it
    // first, which is cheap for Qt's implicitly shared containers.
    const QList<Asset>& assets() const { return assets_; }
    const std::optional<QString>& folder() const { return folder_; }
    const QList<RecentFolder>& recentFolders() const { return recentFolders_; }
    ViewMode view() const { return view_; }
    // Test this with has_value() and not by comparing with 0, since 0 is an index like any other.
    // An empty optional means there is no index.
    std::optional<int> selectionIndex() const { return selectionIndex_; }
    const QSet<QString>& selectedIDs() const { return selectedIDs_; }
    const Filter& filter() const { return filter_; }
    const SortSpec& sortSpec() const { return sortSpec_; }
    bool showInfo() const { return showInfo_; }
    bool autoAdvance() const { return autoAdvance_; }
    int gridColumnCount() const { return gridColumnCount_; }
    double blurThreshold() const { return blurThreshold_; }
    double peakingSensitivity() const { return peakingSensitivity_; }
    bool keepersOnly() const { return keepersOnly_; }
    bool stackBursts() const { return stackBursts_; }
    bool showScenes() const { return showScenes_; }
    const SearchQuery& searchQuery() const { return searchQuery_; }
    bool isSearchPresented() const { return isSearchPresented_; }
    const QSet<QString>& expandedBurstIDs() const { return expandedBurstIDs_; }
    bool peakingDefaultOn() const { return peakingDefaultOn_; }
    bool histogramDefaultOn() const { return histogramDefaultOn_; }
    std::int64_t cacheLimitGB() const { return cacheLimitGB_; }
    const QList<BurstGroup>& groups() const { return groups_; }
    const QSet<QString>& keeperIDs() const { return keeperIDs_; }
    // Empty until the first progress is set, and empty again when std::nullopt is passed to the
    // setter.
    const std::optional<IndexProgress>& indexProgress() const { return indexProgress_; }
    bool isScanning() const { return isScanning_; }
    // Another program holds the catalogue, and the folder's merge waits for it to let go.
    bool catalogueInUseElsewhere() const { return catalogueInUseElsewhere_; }
    bool veskAvailableCached() const { return veskAvailableCached_; }
    const std::optional<QString>& openError() const { return openError_; }
    const std::optional<QString>& openErrorURL() const { return openErrorURL_; }
    // What the open folder's banner says when nothing graver is to be said: photos its scan had
    // to leave out. Unlike an open error it does not mean the open failed.
    const std::optional<QString>& folderNotice() const { return folderNotice_; }
    // A pending offer alone is not enough to act on: RelinkController also asks for an open
    // database and for persistenceWriteFailed() to be false.
    const std::optional<IdentityRelinkOffer>& relinkOffer() const { return relinkOffer_; }
    // Photos missing from the open folder whose decisions wait while their files are in it again
    // as new, undecided photos: the relink sheet brings them back.
    std::int64_t missingPhotoDecisions() const { return missingPhotoDecisions_; }
    // Only a list of exactly one entry can be confirmed. With none or with two or more, the
    // inspection puts an explanation into inactiveRelinkError() instead.
    const QList<IdentityInactiveRelinkCandidate>& inactiveRelinkCandidates() const
    {
        return inactiveRelinkCandidates_;
    }
    // Also serves as a check on late answers: a worker's successful inspection is installed only
    // if this still equals the URL it was started for.
    const std::optional<QString>& inactiveRelinkSelectedURL() const { return inactiveRelinkSelectedURL_; }
    // Holds more than failures. A search that ran well but found no match, or several, also leaves
    // its message here, and a new inspection clears it.
    const std::optional<QString>& inactiveRelinkError() const { return inactiveRelinkError_; }
    bool inactiveRelinkBusy() const { return inactiveRelinkBusy_; }
    // Why relinking is paused (the identity circuit breaker is open), as the relink sheet explains
    // it; absent while the breaker is closed or not yet read.
    const std::optional<QString>& identityChecksPausedReason() const { return identityChecksPausedReason_; }
    bool ratingsMergeFailed() const { return ratingsMergeFailed_; }
    // While this is true the whole-folder relink offer cannot be confirmed. There is no public
    // setter, so the derived class decides when it changes.
    bool persistenceWriteFailed() const { return persistenceWriteFailed_; }
    // Looking up a key that is not in the map with QHash::value() gives 0, so a missing entry and
    // a stored 0 read the same.
    const QHash<QString, std::uint64_t>& gridDerivativeEpoch() const { return gridDerivativeEpoch_; }
    const std::optional<StudioFeedback>& studioFeedback() const { return studioFeedback_; }
    const std::optional<CompareNotice>& compareNotice() const { return compareNotice_; }
    const std::optional<TarvoFeedback>& cullFeedback() const { return cullFeedback_; }
    const std::optional<CompareState>& compare() const { return compare_; }

    // Store and notify, nothing more.
    void setAssets(QList<Asset> value);
    // The setters take their argument by value, so a caller can move a temporary in. Passing a
    // getter's own result back also works, because the copy is made before the field is assigned.
    void setFolder(std::optional<QString> value);
    void setRecentFolders(QList<RecentFolder> value);
    void setView(ViewMode value);
    void setSelectedIDs(QSet<QString> value);
    void setShowInfo(bool value);
    void setAutoAdvance(bool value);
    void setGridColumnCount(int value);
    void setIsSearchPresented(bool value);
    void setExpandedBurstIDs(QSet<QString> value);
    void setGroups(QList<BurstGroup> value);
    void setKeeperIDs(QSet<QString> value);
    void setIndexProgress(std::optional<IndexProgress> value);
    void setIsScanning(bool value);
    void setCatalogueInUseElsewhere(bool value);
    void setVeskAvailableCached(bool value);
    void setOpenError(std::optional<QString> value);
    void setOpenErrorURL(std::optional<QString> value);
    void setFolderNotice(std::optional<QString> value);
    void setRelinkOffer(std::optional<IdentityRelinkOffer> value);
    void setMissingPhotoDecisions(std::int64_t value);
    void setInactiveRelinkCandidates(QList<IdentityInactiveRelinkCandidate> value);
    void setInactiveRelinkSelectedURL(std::optional<QString> value);
    void setInactiveRelinkError(std::optional<QString> value);
    void setInactiveRelinkBusy(bool value);
    void setIdentityChecksPausedReason(std::optional<QString> value);
    void setRatingsMergeFailed(bool value);
    void setGridDerivativeEpoch(QHash<QString, std::uint64_t> value);
    void setStudioFeedback(std::optional<StudioFeedback> value);
    void setCompareNotice(std::optional<CompareNotice> value);
    void setCullFeedback(std::optional<TarvoFeedback> value);
    void setCompare(std::optional<CompareState> value);

Q_SIGNALS:
    // The signals carry no value. With a queued connection several changes may have happened
    // before the slot runs, and it then reads the latest value, not the one that caused the
    // signal.
    void assetsChanged();
    void folderChanged();
    void recentFoldersChanged();
    void viewChanged();
    // No setter of this class sends this one. Whoever writes selectionIndex_ in the derived class
    // has to emit it afterwards, and the same holds for the other properties without a setter
    // here, such as the filter and the sort order.
    void selectionIndexChanged();
    void selectedIDsChanged();
    void filterChanged();
    void sortSpecChanged();
    void showInfoChanged();
    void autoAdvanceChanged();
    void gridColumnCountChanged();
    void blurThresholdChanged();
    void peakingSensitivityChanged();
    void keepersOnlyChanged();
    void stackBurstsChanged();
    void showScenesChanged();
    void searchQueryChanged();
    void isSearchPresentedChanged();
    void expandedBurstIDsChanged();
    void peakingDefaultOnChanged();
    void histogramDefaultOnChanged();
    void cacheLimitGBChanged();
    void groupsChanged();
    void keeperIDsChanged();
    void indexProgressChanged();
    void isScanningChanged();
    void catalogueInUseElsewhereChanged();
    void veskAvailableCachedChanged();
    void openErrorChanged();
    void openErrorURLChanged();
    void folderNoticeChanged();
    void relinkOfferChanged();
    void missingPhotoDecisionsChanged();
    void inactiveRelinkCandidatesChanged();
    void inactiveRelinkSelectedURLChanged();
    void inactiveRelinkErrorChanged();
    void inactiveRelinkBusyChanged();
    void identityChecksPausedReasonChanged();
    void ratingsMergeFailedChanged();
    // Has no field or getter of its own in this class, which only declares the signal for the
    // derived class to emit.
    void appliedChanged();
    void persistenceWriteFailedChanged();
    void gridDerivativeEpochChanged();
    void studioFeedbackChanged();
    void compareNoticeChanged();
    // The culling history's stacks (AppState::history()).
    void undoStackChanged();
    void redoStackChanged();
    void cullFeedbackChanged();
    void compareChanged();

protected:
    // The parent goes to QObject, which deletes its children. An object given a parent must
    // therefore not be deleted a second time by another owner.
    explicit PublishedProperties(QObject* parent) : QObject(parent) {}

    // Protected so that the derived class can write the fields directly. Such a write sends no
    // signal, so observers learn of it only when the matching one is emitted too.
    QList<Asset> assets_;
    std::optional<QString> folder_;
    QList<RecentFolder> recentFolders_;
    // These starting values are set without any signal. An observer has to read the getter once
    // when it connects, or it will not know the state until the first change.
    ViewMode view_ = ViewMode::grid;
    std::optional<int> selectionIndex_;
    QSet<QString> selectedIDs_;
    Filter filter_;
    SortSpec sortSpec_{SortKey::filename, true};
    bool showInfo_ = false;
    bool autoAdvance_ = true;
    int gridColumnCount_ = 1;
    // Taken from the constant, so the starting value follows when the default is changed in that
    // one place.
    double blurThreshold_ = defaultBlurThreshold;
    double peakingSensitivity_ = 0.5;
    bool keepersOnly_ = false;
    bool stackBursts_ = false;
    bool showScenes_ = false;
    SearchQuery searchQuery_;
    bool isSearchPresented_ = false;
    QSet<QString> expandedBurstIDs_;
    bool peakingDefaultOn_ = false;
    bool histogramDefaultOn_ = false;
    // Starts at 20 through the constant above. The 64-bit type leaves room for a caller to convert
    // gigabytes to bytes without overflow: 20 * 1,000,000,000 no longer fits in 32 bits.
    std::int64_t cacheLimitGB_ = defaultCacheLimitGB;
    QList<BurstGroup> groups_;
    QSet<QString> keeperIDs_;
    std::optional<IndexProgress> indexProgress_;
    bool isScanning_ = false;
    bool catalogueInUseElsewhere_ = false;
    bool veskAvailableCached_ = false;
    std::optional<QString> openError_;
    std::optional<QString> openErrorURL_;
    std::optional<QString> folderNotice_;
    std::optional<IdentityRelinkOffer> relinkOffer_;
    std::int64_t missingPhotoDecisions_ = 0;
    QList<IdentityInactiveRelinkCandidate> inactiveRelinkCandidates_;
    std::optional<QString> inactiveRelinkSelectedURL_;
    std::optional<QString> inactiveRelinkError_;
    bool inactiveRelinkBusy_ = false;
    std::optional<QString> identityChecksPausedReason_;
    bool ratingsMergeFailed_ = false;
    bool persistenceWriteFailed_ = false;
    QHash<QString, std::uint64_t> gridDerivativeEpoch_;
    std::optional<StudioFeedback> studioFeedback_;
    std::optional<CompareNotice> compareNotice_;
    std::optional<TarvoFeedback> cullFeedback_;
    std::optional<CompareState> compare_;

private:
    // Defined in the .cpp file, so it can be instantiated only there. A setter that uses it must
    // be written in that file, since one placed inline in this header would fail to link from
    // other sources.
    template <class T> void assign(T& field, T value, void (PublishedProperties::*changed)());
};

} // namespace tarvo
