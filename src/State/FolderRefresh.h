#pragma once
// Folds a fresh scan of the open folder into the photo list on screen: what was added, removed,
// rewritten in place or moved, without losing a decision or disturbing what did not change.

#include "Model/Asset.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarvo::FolderRefresh {

struct Result {
    QList<Asset> merged;        // the new photo list, in scan order
    QStringList added;          // in the scan, not on screen
    QStringList removed;        // on screen, not in the scan
    QStringList changedInPlace; // records to replace (keeping the on-screen decisions)
    QStringList relocated;      // moved to another path with unchanged content
    QStringList pathChanged;    // on screen and in the scan under another path
    QStringList unconfirmed;    // confirmed on screen, kept by the scan while their files are missing
    // Every identifier list is ascending and holds each identifier once.

    bool operator==(const Result&) const = default;
};

// Nothing when the scan changes nothing. Each record keeps the scan's word on whether its file was
// found (isProvisional). `revisedAssetIDs` and `relocatedAssetIDs` are the photos
// the identity merge found changed in place and moved to a new path (both empty without identity).
// When an identifier occurs more than once on screen, its first occurrence counts.
std::optional<Result> fold(const QList<Asset>& current, const QList<Asset>& scanned,
                           const QSet<QString>& revisedAssetIDs, const QSet<QString>& relocatedAssetIDs);

// After a failed identity merge whose photos came back under quarantine identifiers: the list
// becomes the quarantined one and every photo on screen counts as changed. Always a result.
Result identityFailureFold(const QList<Asset>& current, const QList<Asset>& quarantined);

} // namespace tarvo::FolderRefresh
