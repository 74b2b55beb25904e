// Decisions an assistant asks for must say whether they reached disk, and the photo may change
// between the moment a request is accepted and the moment it is applied: the user edits the same
// photo, the folder is re-read or replaced, the file itself changes. A stage records what was
// true at acceptance; validation refuses the request once any of it no longer is.

#include "Scan/Scanner.h"
#include "State/AppState.h"
#include "State/CullingEdits.h"
#include "State/CullingMCPStage.h"
#include "Store/IdentityTypes.h"

namespace tarvo {

// The confirmed write: committed, unavailable or writeFailed, on the GUI thread. Does not
// advance the intent version (staging does).
QFuture<CullingPersistenceOutcome> CullingEdits::persistCullingForMCP(const Asset& asset)
{
    return state_.persistenceService().persistCullingForMCP(asset, state_.database());
}

// What is true of the photo as it is before the edit; advances its intent version.
CullingMCPStage CullingEdits::stageCullingMCPIntent(const Asset& asset)
{
    CullingMCPStage stage;
    stage.intentVersion = state_.advanceCullingIntent(asset.id);
    stage.id = asset.id;
    stage.expectedSnapshot = TarvoSnapshot::of(asset);
    stage.fileRevision = asset.fileRevision();
    stage.folderGeneration = state_.folderGeneration();
    if (state_.folder())
        stage.folderPath = Scanner::canonicalPath(*state_.folder());
    return stage;
}

// The photo's position in assets() while the stage still holds, else nothing.
std::optional<int> CullingEdits::validatedCullingMCPIndex(const CullingMCPStage& stage)
{
    if (state_.ratingsMergeFailed() || IdentityCatalogID::isQuarantined(stage.id) ||
        state_.folderGeneration() != stage.folderGeneration)
        return std::nullopt;
    if (state_.folder().has_value() != stage.folderPath.has_value())
        return std::nullopt;
    if (state_.folder() && Scanner::canonicalPath(*state_.folder()) != *stage.folderPath)
        return std::nullopt;
    const auto version = state_.cullingIntentVersionByID.constFind(stage.id);
    if (version == state_.cullingIntentVersionByID.cend() || version.value() != stage.intentVersion)
        return std::nullopt;
    const QHash<QString, int>& positions = state_.assetIndexByID();
    const auto position = positions.constFind(stage.id);
    if (position == positions.cend())
        return std::nullopt;
    const Asset& current = state_.assets().at(position.value());
    if (current.fileRevision() != stage.fileRevision || TarvoSnapshot::of(current) != stage.expectedSnapshot)
        return std::nullopt;
    return position.value();
}

} // namespace tarvo
