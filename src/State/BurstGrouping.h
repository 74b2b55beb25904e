#pragma once
// Burst groups worked out from the photos, ready to publish: the frames grouping reads, the
// groups with their keepers, and each frame's group. Stateless; any thread.

#include "Indexer/Grouping.h"
#include "Model/Asset.h"
#include "State/PreparedGroups.h"

#include <QList>

namespace tarvo::BurstGrouping {

// What grouping reads of each photo, in the photos' order.
QList<GroupingFrame> groupingProjection(const QList<Asset>& assets);
PreparedGroups prepareGroups(const QList<GroupingFrame>& frames);
PreparedGroups prepareGroups(const QList<Asset>& assets);
// Groups found elsewhere (the catalogue's), with their keepers and each frame's group;
// `capacity` is the number of photos they are expected to cover.
PreparedGroups preparedFrom(const QList<BurstGroup>& groups, qsizetype capacity);

} // namespace tarvo::BurstGrouping
