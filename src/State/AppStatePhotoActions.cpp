// Which photos may be acted on, and the file actions of a photo's menu. A photo may be acted on
// while the saved ratings merged into the open folder, when its identifier is not a quarantined
// one and the folder's catalogue index holds it; every edit, menu action and key checks this at
// the moment it acts.

#include "Folder/OpenErrorCopy.h"
#include "State/AppState.h"
#include "State/PhotoActionAvailability.h"
#include "State/PhotoFileActions.h"
#include "Store/IdentityTypes.h"

#include <QClipboard>
#include <QGuiApplication>

namespace tarvo {

// Not quarantined, in the open folder's catalogue index, and the saved ratings merged.
bool AppState::isValidActionTarget(const std::optional<QString>& id)
{
    return !ratingsMergeFailed_ && id && !IdentityCatalogID::isQuarantined(*id) &&
           assetIndexByID().contains(*id);
}

// While the saved ratings are not merged, for a photo of the folder (or the folder as a whole):
// the relink offer when the banner shows one, else the failure's own notice.
std::optional<QString> AppState::decisionsPausedReason(const std::optional<QString>& id)
{
    if (!ratingsMergeFailed_ || (id && !assetIndexByID().contains(*id)))
        return std::nullopt;
    if (relinkOffer_)
        return OpenErrorCopy::decisionsWaitForRelinkOffer();
    if (!ratingsMergeFailureNotice.isEmpty())
        return ratingsMergeFailureNotice;
    return OpenErrorCopy::decisionsPausedWithoutSavedRatings(folder_ ? FolderSession::folderName(*folder_)
                                                                     : QString());
}

// The identifier when it is a valid action target.
std::optional<QString> AppState::photoActionTargetID(const std::optional<QString>& id)
{
    return isValidActionTarget(id) ? id : std::nullopt;
}

// What a confirmed write reports when none of the identifiers may be written; nothing when
// at least one may.
std::optional<CullingPersistenceOutcome> AppState::ineligibleCullingOutcome(const QStringList& ids)
{
    for (const QString& id : ids)
        if (isValidActionTarget(id))
            return std::nullopt;
    if (ratingsMergeFailed_)
        return CullingPersistenceOutcome::contextInvalidated;
    for (const QString& id : ids)
        if (IdentityCatalogID::isQuarantined(id))
            return CullingPersistenceOutcome::contextInvalidated;
    return CullingPersistenceOutcome::assetMissing;
}

// The photo's file path, for a valid action target only.
std::optional<QString> AppState::photoFileURL(const std::optional<QString>& id)
{
    if (!isValidActionTarget(id))
        return std::nullopt;
    return assets_.at(assetIndexByID().value(*id)).url;
}

// Shows the photo's file selected in the file manager; nothing without a valid target.
void AppState::revealPhotoInFinder(const std::optional<QString>& id)
{
    PhotoFileActions::revealInFinder(photoFileURL(id));
}

// Puts the photo's file name or full path on the clipboard; nothing without a valid target.
void AppState::copyPhotoText(const std::optional<QString>& id, PhotoFileActions::CopyKind kind)
{
    const std::optional<QString> text = PhotoFileActions::text(kind, photoFileURL(id));
    if (!text)
        return;
    // A process without a GUI (a tool, a headless test) has no clipboard.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        PhotoFileActions::copyToPasteboard(text, *clipboard);
}

PhotoActionAvailability::PhotoActionAvailability(const std::optional<QString>& targetID, AppState& appState)
{
    canActOnTarget = appState.isValidActionTarget(targetID);
    const int shownSelected = appState.navigation().shownSelectedCount();
    canCompareSelection = shownSelected == 2;
    canEditSelectedInVesk = shownSelected > 0;
    canEditShownInVesk = !appState.displayItems().isEmpty();
}

} // namespace tarvo
