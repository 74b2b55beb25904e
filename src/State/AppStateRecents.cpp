// The recent folders of the open screen: the published list, reopening an entry when its folder
// still exists, and forgetting one. Nothing here reports a failure to the user.

#include "State/AppState.h"
#include "State/RecentFoldersSubstore.h"

namespace tarvo {

RecentFoldersSubstore AppState::recentFoldersSubstore() const
{
    return RecentFoldersSubstore{database_};
}

void AppState::loadRecentFolders()
{
    setRecentFolders(recentFoldersSubstore().load());
}

void AppState::openRecentFolder(const RecentFolder& folder)
{
    const RecentFolderActivation activation = RecentFoldersSubstore::activation(folder);
    if (activation.kind == RecentFolderActivation::Kind::open) {
        open(activation.url); // the open flow records the folder and refreshes the list
        return;
    }
    // Deleted, unmounted or now a file: opens nothing, and the entry stays listed.
    loadRecentFolders();
}

void AppState::removeRecentFolder(const RecentFolder& folder)
{
    if (!database_) {
        setRecentFolders({});
        return;
    }
    recentFoldersSubstore().remove(folder);
    loadRecentFolders();
}

} // namespace tarvo
