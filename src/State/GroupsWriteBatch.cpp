/*
 * Folds updates into a list indexed by id, then moves list and promises together into a taken
 * batch, whose settling finishes the futures.
 */
#include "State/GroupsWriteBatch.h"

#include <utility>

namespace tarvo {

QFuture<void> GroupsWriteBatch::merge(const std::optional<QString>& key, const QList<Update>& more)
{
    if (key != folderKey) {
        // The waiters stay, so futures of the discarded updates finish with the batch that
        // replaces them.
        updates.clear();
        positionByID_.clear();
        folderKey = key;
    }
    for (const Update& update : more) {
        const auto found = positionByID_.constFind(update.id);
        if (found != positionByID_.cend()) {
            updates[found.value()].group = update.group;
        } else {
            positionByID_.insert(update.id, updates.size());
            updates.append(update);
        }
    }
    auto waiter = std::make_shared<QPromise<void>>();
    waiter->start();
    waiters_.append(waiter);
    return waiter->future();
}

GroupsWriteBatch GroupsWriteBatch::take()
{
    GroupsWriteBatch taken;
    taken.folderKey = folderKey;
    taken.updates = std::exchange(updates, {});
    taken.waiters_ = std::exchange(waiters_, {});
    // A position left behind would make the next merge index into the emptied list.
    positionByID_.clear();
    return taken;
}

void GroupsWriteBatch::settle()
{
    // Emptying the list first keeps a second call from finishing a promise twice.
    for (const std::shared_ptr<QPromise<void>>& waiter : std::exchange(waiters_, {}))
        waiter->finish();
}

} // namespace tarvo
