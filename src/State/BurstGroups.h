#pragma once
// The burst groups of the open folder: grouping runs off the GUI thread after indexing, its result
// is published while it still belongs to the folder and generation it was made for, each photo's
// group follows it, and the photos whose group changed are queued for the catalogue. Also the
// stacking of bursts in the grid and the expansion of one stack.
//
// The groups, the keepers and the expanded stacks are the central state's published properties.
// GUI thread only.

#include "Model/Asset.h"
#include "State/GroupsPersistQueue.h"
#include "State/SelectionOrigin.h"

#include <QFuture>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace tarvo {

class AppState;
class Database;
struct BurstGroup;
struct PreparedGroups;

class BurstGroups final {
public:
    // Without a catalogue the groups' changes are not written.
    BurstGroups(AppState& state, std::shared_ptr<Database> database);
    BurstGroups(const BurstGroups&) = delete;
    BurstGroups& operator=(const BurstGroups&) = delete;

    void loadGroups();
    QFuture<void> loadGroupsAsync();
    void publishPreparedGroups(const PreparedGroups& prepared, std::uint64_t generation,
                               const std::optional<QString>& folderAtStart);
    void publishLoadedGroups(const QList<BurstGroup>& groups, std::uint64_t generation,
                             const std::optional<QString>& folderAtStart);
    void toggleStackBursts();
    void toggleBurstExpansion(const QString& groupID, SelectionOrigin origin = SelectionOrigin::other);
    // The catalogue writes of the groups' changes.
    const GroupsPersistQueue& groupsPersist() const { return persist_; }

private:
    AppState& state_;
    GroupsPersistQueue persist_;
};

} // namespace tarvo
