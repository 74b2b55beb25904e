#pragma once
// The folder steps of a studio hand-off: reaching the studio's folder from the user's home
// without passing a symbolic link, and making each folder on the way, owner-only where it must
// be, recognised by device and inode.

#include "Platform/UniqueFd.h"
#include "Store/StudioLink.h"

#include <QString>
#include <QStringList>

namespace tarvo::StudioHandoffFolders {

// The errno of the call that just failed, EIO when it left none.
StudioHandoffError lastError();
StudioHandoffError ioError();

// Where the walk to a folder starts and the names below it, the folder's own last. Under the
// user's home (as $HOME names it or resolved), the start is the home resolved once with
// realpath and the folder's path is rebased onto it; elsewhere the walk starts at "/".
struct Walk {
    QString anchor;
    QStringList names;
    // The path of the first `count` names below the anchor.
    QString pathOf(qsizetype count) const;
};
Walk walkTo(const QString& folder);

// Opens a folder that must already exist, refusing a symbolic link in any component of its path,
// and checks that the path still names the directory opened.
StudioHandoffResult<UniqueFd> openVerifiedDirectory(const QString& path);

// Makes `name` (mode 0700) inside the open parent when it is missing and opens it without
// following a link. A folder just made, or any when `enforceOwnerOnly`, is set to 0700 and must
// show exactly that. Flushes the parent every time.
StudioHandoffResult<UniqueFd> prepareDirectory(const QString& path, int parentFD, bool enforceOwnerOnly,
                                               const StudioHandoffFileOperations& operations);

} // namespace tarvo::StudioHandoffFolders
