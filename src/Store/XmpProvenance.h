#pragma once
// What the export last wrote into one XMP sidecar; compared with the sidecar later to tell the
// program's own write from another program's edit.

#include "Model/Asset.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tarvo {

struct XmpProvenance {
    QString sidecarPath; // absolute path of the sidecar file
    QString assetID;     // the photo the sidecar belongs to
    std::int64_t rating = 0;
    std::optional<LabelColor> label;
    double mtimeMs = 0; // the sidecar's modification time right after the write

    bool operator==(const XmpProvenance&) const = default;
};

} // namespace tarvo
