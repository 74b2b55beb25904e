#pragma once
// Which folder a drop on the window opens: a dropped shoot folder opens itself, a dropped photo
// opens the folder it lies in, so dragging one frame is enough to start culling its shoot.

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

namespace tarvo::DropImport {

struct Decision {
    std::optional<QString> folderToOpen; // in the shoot-folder rule's resolved form
    bool operator==(const Decision&) const = default;
};

// The 29 extensions that count as photos, each lower-case with a leading dot.
const QSet<QString>& imagePathExtensions();

// The import folder of the first dropped item that has one; later items are not looked at.
Decision decide(const QList<QUrl>& urls);
std::optional<QString> firstImportFolder(const QList<QUrl>& urls);

// The shoot folder the item is, else the folder of the photo it is.
std::optional<QString> resolvedImportFolder(const QUrl& url);

// The folder holding a regular file (after links are followed) whose extension, in any letter
// case, is a photo extension; none when that folder is not a shoot folder.
std::optional<QString> parentFolderIfImage(const QUrl& url);

} // namespace tarvo::DropImport
