#pragma once
// What the window tells the user after a culling edit or a studio hand-off. Each carries a token
// that is fresh every time, so the same message shown twice is still news to the overlay.

#include "State/CullingEditService.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace tarvo {

struct TarvoFeedback {
    CullingEditService::Edit edit;
    QUuid token;
    int appliedCount = 0;
    int skippedCount = 0;
    // Why nothing took the edit, when the photos cannot take decisions for now (the banner's cause).
    std::optional<QString> refusal = std::nullopt;
    bool operator==(const TarvoFeedback&) const = default;
};

struct StudioFeedback {
    QString message;
    bool ok = false;
    QUuid token;
    bool operator==(const StudioFeedback&) const = default;
};

} // namespace tarvo
