#pragma once
// Burst groups worked out for the current photos, ready to publish: the groups, their keepers
// and each frame's group.

#include "Indexer/Grouping.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

namespace tarvo {

struct PreparedGroups {
    QList<BurstGroup> groups;
    QSet<QString> keeperIDs;
    // A frame listed in two groups maps to the later one.
    QHash<QString, QString> idToGroup;
};

} // namespace tarvo
