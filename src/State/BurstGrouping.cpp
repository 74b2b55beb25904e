/*
 * Groups photos into bursts and derives two lookups from the groups: the keeper ids, and the group
 * id for each photo id. Photos are first reduced to frames, which the grouping reads; groups that
 * already exist skip the grouping and only get the lookups.
 */
#include "State/BurstGrouping.h"

#include "Platform/PerfSignpost.h"

namespace tarvo::BurstGrouping {
namespace {

// A group without a keeper adds nothing, so the set can be smaller than the list of groups.
QSet<QString> keeperIDsOf(const QList<BurstGroup>& groups)
{
    QSet<QString> keepers;
    for (const BurstGroup& group : groups)
        if (group.keeperID)
            keepers.insert(*group.keeperID);
    return keepers;
}

QHash<QString, QString> idToGroupOf(const QList<BurstGroup>& groups, qsizetype capacity)
{
    QHash<QString, QString> map;
    // Only a size hint: a wrong capacity costs rehashing or memory, never entries. An id listed in
    // two groups ends up with the later one.
    map.reserve(capacity);
    for (const BurstGroup& group : groups)
        for (const QString& id : group.assetIDs)
            map.insert(id, group.id);
    return map;
}

} // namespace

QList<GroupingFrame> groupingProjection(const QList<Asset>& assets)
{
    QList<GroupingFrame> frames;
    frames.reserve(assets.size());
    for (const Asset& asset : assets)
        frames.append(GroupingFrame(asset));
    return frames;
}

PreparedGroups prepareGroups(const QList<GroupingFrame>& frames)
{
    const PerfSignpost::Scope signpost("grouping.compute");
    PreparedGroups prepared;
    prepared.groups = Grouping::groupBursts(frames, Grouping::burstGapSeconds, Grouping::burstHammingThresh);
    prepared.keeperIDs = keeperIDsOf(prepared.groups);
    prepared.idToGroup = idToGroupOf(prepared.groups, frames.size());
    return prepared;
}

PreparedGroups prepareGroups(const QList<Asset>& assets)
{
    return prepareGroups(groupingProjection(assets));
}

PreparedGroups preparedFrom(const QList<BurstGroup>& groups, qsizetype capacity)
{
    return PreparedGroups{groups, keeperIDsOf(groups), idToGroupOf(groups, capacity)};
}

} // namespace tarvo::BurstGrouping
