// Burst groups of the open folder: grouping runs off the GUI thread after indexing, its result is
// published while it still belongs to the folder and generation it was made for, each photo's
// group follows it, and the photos whose group changed are queued for the catalogue.

#include "Platform/PerfSignpost.h"
#include "State/AppState.h"
#include "State/BurstGrouping.h"
#include "State/PreparedGroups.h"
#include "State/StateTask.h"

#include <QtConcurrent/QtConcurrentRun>

namespace tarvo {

// Starts grouping the current photos; returns at once.
void AppState::loadGroups()
{
    loadGroupsAsync();
}

// Finishes once the groups of the current photos are published (or dropped as stale).
QFuture<void> AppState::loadGroupsAsync()
{
    QList<GroupingFrame> frames = BurstGrouping::groupingProjection(assets_);
    const std::uint64_t generation = folderGeneration_.current();
    std::optional<QString> folderAtStart = folder_;
    StateTasks::Completion<void> done;
    StateTasks::whenFinished(
        this,
        QtConcurrent::run([frames = std::move(frames)] { return BurstGrouping::prepareGroups(frames); }),
        [this, generation, folderAtStart, done](const QFuture<PreparedGroups>& prepared) {
            publishPreparedGroups(prepared.result(), generation, folderAtStart);
            done.finish();
        });
    return done.future();
}

void AppState::publishLoadedGroups(const QList<BurstGroup>& groups, std::uint64_t generation,
                                   const std::optional<QString>& folderAtStart)
{
    publishPreparedGroups(BurstGrouping::preparedFrom(groups, assets_.size()), generation, folderAtStart);
}

// Publishes a result while `generation` and the folder are still the ones it was made for.
void AppState::publishPreparedGroups(const PreparedGroups& prepared, std::uint64_t generation,
                                     const std::optional<QString>& folderAtStart)
{
    const PerfSignpost::Scope signpost("grouping.mainactor");
    if (folderGeneration_.current() != generation || folder_ != folderAtStart)
        return;
    setGroups(prepared.groups);
    setKeeperIDs(prepared.keeperIDs);

    // Only photos whose group changed are touched, published and written.
    QList<GroupsWriteBatch::Update> updates;
    QList<Asset> list;
    for (qsizetype position = 0; position < assets_.size(); ++position) {
        const auto group = prepared.idToGroup.constFind(assets_.at(position).id);
        if (group == prepared.idToGroup.cend() || assets_.at(position).group == group.value())
            continue;
        if (updates.isEmpty())
            list = assets_;
        list[position].group = group.value();
        updates.append({list.at(position).id, group.value()});
    }
    if (!updates.isEmpty()) {
        setAssets(std::move(list));
        invalidateAssetIndex();
    }

    // An expanded burst stays expanded when grouping gives it another name: "g_A" follows its
    // first frame A into the group that now holds it.
    if (!expandedBurstIDs_.isEmpty()) {
        QSet<QString> valid;
        for (const BurstGroup& group : prepared.groups)
            valid.insert(group.id);
        QSet<QString> expanded;
        for (const QString& id : expandedBurstIDs_) {
            if (valid.contains(id)) {
                expanded.insert(id);
            } else if (id.startsWith(u"g_")) {
                const auto group = prepared.idToGroup.constFind(id.mid(2));
                if (group != prepared.idToGroup.cend())
                    expanded.insert(group.value());
            }
        }
        if (expanded != expandedBurstIDs_)
            setExpandedBurstIDs(std::move(expanded));
    }

    if (keepersOnly_)
        applyRequestedOrder(false);
    else
        invalidateDisplayItems();

    groupsPersist_.enqueue(updates, folderAtStart);
}

void AppState::toggleStackBursts()
{
    setStackBursts(!stackBursts_);
}

void AppState::toggleBurstExpansion(const QString& groupID, SelectionOrigin origin)
{
    navigation_.noteSelectionOrigin(origin);
    if (!stackBursts_)
        return;
    QSet<QString> expanded = expandedBurstIDs_;
    if (expanded.remove(groupID)) {
        setExpandedBurstIDs(std::move(expanded));
    } else {
        expanded.insert(groupID);
        setExpandedBurstIDs(std::move(expanded));
        for (const BurstGroup& group : groups_) {
            if (group.id != groupID)
                continue;
            const OrderIndex& positions = orderIndexByID();
            for (const QString& member : group.assetIDs) {
                if (positions.contains(member)) {
                    navigation_.select(member);
                    break;
                }
            }
            break;
        }
    }
    invalidateDisplayItems();
}

} // namespace tarvo
