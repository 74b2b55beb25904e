// Which photos may be acted on, and the file actions of a photo's menu. A photo may be acted on
// while the saved ratings merged into the open folder, when its identifier is not a quarantined
// one and the folder's catalogue index holds it; every edit, menu action and key checks this at
// the moment it acts.

#include "State/AppState.h"
#include "State/PhotoActionAvailability.h"
#include "Store/IdentityTypes.h"

#include <QClipboard>
#include <QGuiApplication>

namespace tarvo {

bool AppState::isValidActionTarget(const std::optional<QString>& id)
{
    return !ratingsMergeFailed_ && id && !IdentityCatalogID::isQuarantined(*id) &&
           assetIndexByID().contains(*id);
}

std::optional<QString> AppState::photoActionTargetID(const std::optional<QString>& id)
{
    return isValidActionTarget(id) ? id : std::nullopt;
}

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

std::optional<QString> AppState::photoFileURL(const std::optional<QString>& id)
{
    if (!isValidActionTarget(id))
        return std::nullopt;
    return assets_.at(assetIndexByID().value(*id)).url;
}

void AppState::revealPhotoInFinder(const std::optional<QString>& id)
{
    PhotoFileActions::revealInFinder(photoFileURL(id));
}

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
    const int shownSelected = appState.shownSelectedCount();
    canCompareSelection = shownSelected == 2;
    canEditSelectedInVesk = shownSelected > 0;
    canEditShownInVesk = !appState.displayItems().isEmpty();
}

} // namespace tarvo
