// Reading, reopening and forgetting the recent folders.

#include "State/RecentFolders.h"

#include "State/AppState.h"
#include "State/RecentFoldersSubstore.h"

namespace tarvo {

namespace {

RecentFoldersSubstore substore(const AppState& state)
{
    return RecentFoldersSubstore{state.database()};
}

} // namespace

void RecentFolders::loadRecentFolders()
{
    state_.setRecentFolders(substore(state_).load());
}

void RecentFolders::openRecentFolder(const RecentFolder& folder)
{
    const RecentFolderActivation activation = RecentFoldersSubstore::activation(folder);
    if (activation.kind == RecentFolderActivation::Kind::open) {
        state_.open(activation.url); // the open flow records the folder and refreshes the list
        return;
    }
    // Deleted, unmounted or now a file: opens nothing, and the entry stays listed.
    loadRecentFolders();
}

void RecentFolders::removeRecentFolder(const RecentFolder& folder)
{
    if (!state_.database()) {
        state_.setRecentFolders({});
        return;
    }
    substore(state_).remove(folder);
    loadRecentFolders();
}

} // namespace tarvo
