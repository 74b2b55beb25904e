#pragma once
// Which photos an indexing run takes and in what order: the photos around the cursor and the
// multi-selection first, the rest in folder order; and how often its results are published.

#include "Model/Asset.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace tarvo::IndexingPlan {

inline constexpr int indexingViewportAhead = 48;
inline constexpr int indexingViewportBehind = 12;

// One indexing run: the photos to index in the order the indexer takes them, the number of
// photos in the folder, and whether every candidate was already "ready" when it was made.
struct IndexingWork {
    QList<Asset> pending;
    int totalCount = 0;
    bool allReady = true;
    bool operator==(const IndexingWork&) const = default;
};

// Ready, analysed, and neither preview nor thumbnail known to be missing.
bool isFullyIndexed(const Asset& asset);
QList<Asset> refreshIndexingCandidates(const QList<Asset>& merged, const QStringList& added,
                                       const QStringList& changedInPlace);
IndexingWork materializeIndexingWork(const QList<Asset>& candidates, int folderTotalCount,
                                     const QSet<QString>& priorityIDs);
IndexingWork materializeIndexingWork(const QList<Asset>& candidates, const QSet<QString>& priorityIDs);
QList<Asset> prioritizeIndexingPending(QList<Asset> pending, const QSet<QString>& priorityIDs);
// The multi-selection, and the cursor photo with `viewportAhead` after it and `viewportBehind`
// before it in `order`.
QSet<QString> indexingPriorityIDs(const QSet<QString>& selectedIDs, const QList<Asset>& order,
                                  std::optional<int> selectionIndex, int viewportAhead, int viewportBehind);
// How long indexing results and progress wait before they are published, for `count` photos.
std::chrono::milliseconds indexFlushInterval(qsizetype count);

} // namespace tarvo::IndexingPlan
