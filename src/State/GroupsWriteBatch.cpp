#include "State/GroupsWriteBatch.h"

#include <utility>

namespace tarvo {

void GroupsWriteBatch::merge(const std::optional<QString>& key, const QList<Update>& more)
{
    if (key != folderKey) {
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
}

GroupsWriteBatch GroupsWriteBatch::take()
{
    GroupsWriteBatch taken;
    taken.folderKey = folderKey;
    taken.updates = std::exchange(updates, {});
    positionByID_.clear();
    return taken;
}

} // namespace tarvo
