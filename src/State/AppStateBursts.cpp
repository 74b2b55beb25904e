// Burst groups of the open folder: grouping runs off the GUI thread after indexing, its result is
// published while it still belongs to the folder and generation it was made for, each photo's
// group follows it, and the photos whose group changed reach the catalogue one write at a time.

#include "Concurrency/MainThread.h"
#include "Platform/PerfSignpost.h"
#include "Scan/Scanner.h"
#include "State/AppState.h"
#include "State/PreparedGroups.h"
#include "State/StateTask.h"
#include "Store/Database.h"

#include <QtConcurrent/QtConcurrentRun>

namespace tarvo {
namespace {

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
    map.reserve(capacity);
    for (const BurstGroup& group : groups)
        for (const QString& id : group.assetIDs)
            map.insert(id, group.id);
    return map;
}

std::optional<QString> folderKeyOf(const std::optional<QString>& folder)
{
    return folder ? std::optional<QString>(Scanner::canonicalPath(*folder)) : std::nullopt;
}

} // namespace

QList<GroupingFrame> AppState::groupingProjection(const QList<Asset>& assets)
{
    QList<GroupingFrame> frames;
    frames.reserve(assets.size());
    for (const Asset& asset : assets)
        frames.append(GroupingFrame(asset));
    return frames;
}

// Any thread.
PreparedGroups AppState::prepareGroups(const QList<GroupingFrame>& frames)
{
    const PerfSignpost::Scope signpost("grouping.compute");
    PreparedGroups prepared;
    prepared.groups = Grouping::groupBursts(frames, Grouping::burstGapSeconds, Grouping::burstHammingThresh);
    prepared.keeperIDs = keeperIDsOf(prepared.groups);
    prepared.idToGroup = idToGroupOf(prepared.groups, frames.size());
    return prepared;
}

PreparedGroups AppState::prepareGroups(const QList<Asset>& assets)
{
    return prepareGroups(groupingProjection(assets));
}

// Starts grouping the current photos; returns at once.
void AppState::loadGroups()
{
    loadGroupsAsync();
}

// Finishes once the groups of the current photos are published (or dropped as stale).
QFuture<void> AppState::loadGroupsAsync()
{
    QList<GroupingFrame> frames = groupingProjection(assets_);
    const std::uint64_t generation = folderGeneration_.current();
    std::optional<QString> folderAtStart = folder_;
    StateTasks::Completion<void> done;
    StateTasks::whenFinished(
        this, QtConcurrent::run([frames = std::move(frames)] { return prepareGroups(frames); }),
        [this, generation, folderAtStart, done](const QFuture<PreparedGroups>& prepared) {
            publishPreparedGroups(prepared.result(), generation, folderAtStart);
            done.finish();
        });
    return done.future();
}

void AppState::publishLoadedGroups(const QList<BurstGroup>& groups, std::uint64_t generation,
                                   const std::optional<QString>& folderAtStart)
{
    PreparedGroups prepared{groups, keeperIDsOf(groups), idToGroupOf(groups, assets_.size())};
    publishPreparedGroups(prepared, generation, folderAtStart);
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

    enqueueGroupsPersist(updates, generation, folderAtStart);
}

// Burst groups: queues the catalogue write of the photos whose group changed.
void AppState::enqueueGroupsPersist(const QList<GroupsWriteBatch::Update>& updates,
                                    std::uint64_t /*generation*/, const std::optional<QString>& folderAtStart)
{
    // Writes are deltas, so none may be lost: updates queued before the previous write has
    // started are merged into one write (the newer group of a photo wins), and only a write for
    // a folder that is no longer open is dropped. The generation is no reason to drop one: a
    // refresh of the same folder keeps the groups it showed.
    if (!database_ || updates.isEmpty())
        return;
    ++groupsPersistToken_;
    groupsPersistTask = groupsPersistPending.merge(folderKeyOf(folderAtStart), updates);
    if (!groupsPersistWriting && !groupsPersistCheckPosted) {
        groupsPersistCheckPosted = true;
        MainThread::post(this, [this] { startGroupsPersistWrite(); });
    }
}

void AppState::startGroupsPersistWrite()
{
    // On a later turn than the publish that queued it, so that a folder closed or replaced in
    // the meantime is seen here.
    groupsPersistCheckPosted = false;
    GroupsWriteBatch batch = groupsPersistPending.take();
    if (batch.isEmpty() || batch.folderKey != folderKeyOf(folder_)) {
        batch.settle();
        return;
    }
    groupsPersistWriting = true;
    auto settled = std::make_shared<GroupsWriteBatch>(std::move(batch));
    const std::shared_ptr<AppStatePersistenceServiceHostReference> host =
        persistenceService().hostReference();
    const QFuture<void> write = QtConcurrent::run([database = database_, host, settled] {
        QList<Database::GroupAssignment> assignments;
        assignments.reserve(settled->updates.size());
        for (const GroupsWriteBatch::Update& update : settled->updates)
            assignments.append({update.id, update.group});
        if (const auto written = database->setGroups(assignments); !written) {
            const QString operation =
                QStringLiteral("setGroups(") % QString::number(assignments.size()) % u')';
            host->withHost([&](AppStatePersistenceServiceHost& reporter) {
                reporter.reportPersistenceWriteFailure(operation, written.error().what());
            });
        }
    });
    StateTasks::whenFinished(this, write, [this, settled](const QFuture<void>&) {
        groupsPersistWriting = false;
        settled->settle();
        // Writes never overlap: what was queued meanwhile goes now, as one write.
        if (!groupsPersistPending.isEmpty() && !groupsPersistCheckPosted) {
            groupsPersistCheckPosted = true;
            MainThread::post(this, [this] { startGroupsPersistWrite(); });
        }
    });
}

void AppState::toggleStackBursts()
{
    setStackBursts(!stackBursts_);
}

void AppState::toggleBurstExpansion(const QString& groupID, SelectionOrigin origin)
{
    noteSelectionOrigin(origin);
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
                    select(member);
                    break;
                }
            }
            break;
        }
    }
    invalidateDisplayItems();
}

} // namespace tarvo
