#pragma once
// One culling edit worked out for its targets, before anything changes.

#include "Model/Asset.h"
#include "State/CullingEditService.h"
#include "State/TarvoSnapshot.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace tarvo {

struct PreparedCullingEdits {
    CullingEditService::Edit edit;
    int uniqueRequestedCount = 0;
    std::optional<QString> primaryID;
    int skipped = 0;
    QList<TarvoEditSnapshot> snapshots;        // the photos whose values change, in target order
    QList<std::pair<int, Asset>> replacements; // their positions in assets() and new records
    QList<Asset> persistable;                  // every editable target's new record, changed or not
    bool operator==(const PreparedCullingEdits&) const = default;
};

} // namespace tarvo
