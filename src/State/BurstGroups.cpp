// Grouping the open folder's photos into bursts, publishing the groups, and stacking them.

#include "State/BurstGroups.h"

#include "Platform/PerfSignpost.h"
#include "State/AppState.h"
#include "State/BurstGrouping.h"
#include "State/PreparedGroups.h"
#include "State/StateTask.h"

#include <QtConcurrent/QtConcurrentRun>

namespace tarvo {

// The queue's callbacks ask the state for the folder and the failure reporter at the time of each
// call, so neither is fixed here. They hold `state` by reference, so it must outlive them.
BurstGroups::BurstGroups(AppState& state, std::shared_ptr<Database> database)
    : state_(state), persist_(GroupsPersistQueue::Services{
                         .context = &state,
                         .database = std::move(database),
                         .openFolder = [&state] { return state.folder(); },
                         .failureReporter = [&state] { return state.persistenceService().hostReference(); },
                     })
{
}

// Starts grouping the current photos; returns at once.
void BurstGroups::loadGroups()
{
    loadGroupsAsync();
}

// Finishes once the groups of the current photos are published (or dropped as stale).
QFuture<void> BurstGroups::loadGroupsAsync()
{
    // Frames, generation and folder are taken together before the worker starts. The worker reads
    // only its own frames, and the other two let the publishing step tell whether the state has
    // moved on meanwhile.
    QList<GroupingFrame> frames = BurstGrouping::groupingProjection(state_.assets());
    const std::uint64_t generation = state_.folderGeneration();
    std::optional<QString> folderAtStart = state_.folder();
    StateTasks::Completion<void> done;
    StateTasks::whenFinished(
        &state_,
        QtConcurrent::run([frames = std::move(frames)] { return BurstGrouping::prepareGroups(frames); }),
        [this, generation, folderAtStart, done](const QFuture<PreparedGroups>& prepared) {
            publishPreparedGroups(prepared.result(), generation, folderAtStart);
            done.finish();
        });
    return done.future();
}

void BurstGroups::publishLoadedGroups(const QList<BurstGroup>& groups, std::uint64_t generation,
                                      const std::optional<QString>& folderAtStart)
{
    // Only the lookups are built here, on the calling thread; the result then passes the same
    // staleness check as a computed one.
    publishPreparedGroups(BurstGrouping::preparedFrom(groups, state_.assets().size()), generation,
                          folderAtStart);
}

// Publishes a result while `generation` and the folder are still the ones it was made for.
void BurstGroups::publishPreparedGroups(const PreparedGroups& prepared, std::uint64_t generation,
                                        const std::optional<QString>& folderAtStart)
{
    const PerfSignpost::Scope signpost("grouping.mainactor");
    // Both must match: a result begun at generation 4 is dropped at generation 5 even if the same
    // folder is open.
    if (state_.folderGeneration() != generation || state_.folder() != folderAtStart)
        return;
    state_.setGroups(prepared.groups);
    state_.setKeeperIDs(prepared.keeperIDs);

    // Only photos whose group changed are touched, published and written.
    QList<GroupsWriteBatch::Update> updates;
    QList<Asset> list;
    for (qsizetype position = 0; position < state_.assets().size(); ++position) {
        const auto group = prepared.idToGroup.constFind(state_.assets().at(position).id);
        // A photo the result does not cover keeps the group it has.
        if (group == prepared.idToGroup.cend() || state_.assets().at(position).group == group.value())
            continue;
        // The photos are copied at the first change only, so a result that changes none costs no
        // copy. Positions agree in both lists because the state's own list is not touched until
        // the loop ends.
        if (updates.isEmpty())
            list = state_.assets();
        list[position].group = group.value();
        updates.append({list.at(position).id, group.value()});
    }
    if (!updates.isEmpty()) {
        state_.setAssets(std::move(list));
        state_.invalidateAssetIndex();
    }

    // An expanded burst stays expanded when grouping gives it another name: "g_A" follows its
    // first frame A into the group that now holds it.
    if (!state_.expandedBurstIDs().isEmpty()) {
        QSet<QString> valid;
        for (const BurstGroup& group : prepared.groups)
            valid.insert(group.id);
        QSet<QString> expanded;
        for (const QString& id : state_.expandedBurstIDs()) {
            if (valid.contains(id)) {
                expanded.insert(id);
            } else if (id.startsWith(u"g_")) {
                // With "g_A" expanded and A now in "g_Z", "g_A" is no longer valid, `mid(2)` gives
                // "A", and "g_Z" is expanded instead. If A is in no group, the expansion is
                // dropped; two old names leading to one group merge in the set.
                const auto group = prepared.idToGroup.constFind(id.mid(2));
                if (group != prepared.idToGroup.cend())
                    expanded.insert(group.value());
            }
        }
        if (expanded != state_.expandedBurstIDs())
            state_.setExpandedBurstIDs(std::move(expanded));
    }

    // Runs after the new keepers are set, because an order limited to keepers depends on them;
    // otherwise refreshing the tiles is enough.
    if (state_.keepersOnly())
        state_.applyRequestedOrder(false);
    else
        state_.invalidateDisplayItems();

    // The folder passed here is still the open one, as checked at the top. The list may be empty.
    persist_.enqueue(updates, folderAtStart);
}

void BurstGroups::toggleStackBursts()
{
    state_.setStackBursts(!state_.stackBursts());
}

void BurstGroups::toggleBurstExpansion(const QString& groupID, SelectionOrigin origin)
{
    // Noted before the early return, so the origin is recorded even when stacking is off, and
    // before the selection below moves.
    state_.navigation().noteSelectionOrigin(origin);
    if (!state_.stackBursts())
        return;
    QSet<QString> expanded = state_.expandedBurstIDs();
    // `remove` both tests and collapses: it returns true only if the group was expanded.
    if (expanded.remove(groupID)) {
        state_.setExpandedBurstIDs(std::move(expanded));
    } else {
        expanded.insert(groupID);
        state_.setExpandedBurstIDs(std::move(expanded));
        for (const BurstGroup& group : state_.groups()) {
            if (group.id != groupID)
                continue;
            const OrderIndex& positions = state_.orderIndexByID();
            // The cursor goes to the first member present in the current order: for members A, B,
            // C with A absent, B is selected. If none is present, the cursor stays where it is.
            for (const QString& member : group.assetIDs) {
                if (positions.contains(member)) {
                    state_.navigation().select(member);
                    break;
                }
            }
            break;
        }
    }
    state_.invalidateDisplayItems();
}

} // namespace tarvo
