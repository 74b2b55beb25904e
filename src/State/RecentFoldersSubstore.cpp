#include "State/RecentFoldersSubstore.h"

#include "Store/Database.h"

#include <QFileInfo>

namespace tarvo {

QList<RecentFolder> RecentFoldersSubstore::load() const
{
    if (!database)
        return {};
    // A failed read shows an empty list rather than a stale one; the open screen has nothing
    // better to offer, and the failure is not the user's to act on.
    return database->recentFolders(listLimit).value_or(QList<RecentFolder>{});
}

void RecentFoldersSubstore::remove(const RecentFolder& folder) const
{
    if (database)
        (void)database->removeRecentFolder(folder.url);
}

RecentFolderActivation RecentFoldersSubstore::activation(const RecentFolder& folder)
{
    if (!folder.url.isEmpty() && QFileInfo(folder.url).isDir())
        return RecentFolderActivation::open(folder.url);
    return RecentFolderActivation::refuseAndRepublish();
}

} // namespace tarvo
