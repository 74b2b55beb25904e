/*
 * Passes the calls of a folder session on to the one AppState it refers to, and keeps no data of
 * its own. Calls that need a single step are forwarded inline; those that change several values
 * together are defined out of line. The session reads back through published(), so it sees the
 * effect of its earlier calls.
 */
#pragma once
// How the central state serves its folder session: what the session reads, and what its work
// publishes. Private to the central state's own files.

#include "State/AppState.h"

namespace tarvo {

class AppState::SessionHost final : public FolderSession::Host {
public:
    explicit SessionHost(AppState& state) : state_(state) {}

    // The state itself, not a copy: a reference kept across a publishing call shows the new
    // values.
    const PublishedProperties& published() const override { return state_; }
    QSet<QString> currentIndexingPriorityIDs() const override { return state_.currentIndexingPriorityIDs(); }
    void setIsScanning(bool scanning) override { state_.setIsScanning(scanning); }
    void setRelinkOffer(std::optional<IdentityRelinkOffer> offer) override
    {
        state_.setRelinkOffer(std::move(offer));
    }
    void setMissingPhotoDecisions(std::int64_t count) override { state_.setMissingPhotoDecisions(count); }
    void setIndexProgress(std::optional<IndexProgress> progress) override
    {
        state_.setIndexProgress(std::move(progress));
    }
    void publishMergeOutcome(const FolderSession::MergeOutcome& outcome) override;
    void returnToOpenScreen(const QString& error, const QString& url) override;
    void reloadRecentFolders() override;
    void publishScannedPhotos(QList<Asset> photos) override;
    // Counters of photos no longer listed are dropped; each unconfirmed id's goes up by one, so an
    // id without an entry gets 1.
    void publishFold(FolderRefresh::Result fold) override;
    void confirmProvisionalPhotos(const QList<Asset>& scanned) override
    {
        state_.clearProvisionalFlags(scanned);
    }
    void pruneUndoHistory(const QSet<QString>& removedIDs) override
    {
        state_.culling().history().prune(removedIDs);
    }
    // publishFold ends with this same call; publishScannedPhotos does not make it itself.
    void recomputeOrder() override { state_.applyRequestedOrder(false); }
    void restoreResumeSelection(const std::optional<QString>& savedID) override;
    void flushResumeWrite() override { state_.flushResumeWrite(); }
    void publishIndexed(const QList<Asset>& batch) override;
    void publishDerivativeFlags(const QList<DerivativePresenceRow>& rows) override;
    void noteGridDerivativeWritten(const QString& assetID) override
    {
        state_.noteGridDerivativeWritten(assetID);
    }
    void loadGroups() override { state_.bursts().loadGroups(); }
    void enforceCacheLimit() override { state_.derivativeCache().enforceCacheLimit(); }
    // Leads back into the session the state holds at that moment.
    void folderChanged() override { state_.session_->refreshFolder(); }

private:
    // `changed` supplies only ids; the values come from `assets`, so a refused result never
    // reaches the order. A photo at order position 5 and list index 12 gets items[5] = assets[12].
    void patchOrderValues(const QList<Asset>& assets, const QHash<QString, int>& idToAssetIndex,
                          const QList<Asset>& changed);

    // Not owned; must outlive this host.
    AppState& state_;
};

} // namespace tarvo
