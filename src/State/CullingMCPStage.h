#pragma once
// The assistant's road for culling edits: what was true of one photo when its edit was accepted,
// and what a confirmed edit reports once every photo was written and validated.

#include "Model/Asset.h"
#include "State/AppStatePersistenceService.h"
#include "State/TarvoSnapshot.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tarvo {

struct CullingMCPStage {
    QString id;
    TarvoSnapshot expectedSnapshot;
    AssetFileRevision fileRevision;
    std::uint64_t folderGeneration = 0;
    std::optional<QString> folderPath; // canonical path of the open folder
    std::uint64_t intentVersion = 0;
    bool operator==(const CullingMCPStage&) const = default;
};

struct ConfirmedCullingEdit {
    CullingPersistenceOutcome outcome = CullingPersistenceOutcome::notNeeded;
    int count = 0;   // distinct identifiers asked for
    int applied = 0; // written and published
    int skipped = 0; // count - applied
    bool operator==(const ConfirmedCullingEdit&) const = default;
};

} // namespace tarvo
