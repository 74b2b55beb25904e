#pragma once
// A writer's permission to publish one derivative of one photo: valid while the kind's generation
// for the photo is still the one captured.

#include "Model/Asset.h"
#include "Store/DerivativeKind.h"

#include <QString>

#include <cstdint>

namespace tarvo {

struct DerivativeWriteToken {
    QString assetID;
    DerivativeKind kind = DerivativeKind::thumb256;
    AssetFileRevision sourceRevision; // for the writer's own checks; the commit does not compare it
    std::uint64_t generation = 0;

    bool operator==(const DerivativeWriteToken&) const = default;
};

} // namespace tarvo
