#pragma once
// The central state's side of the recent folders: reading the list the open screen shows,
// forgetting an entry, and deciding whether a listed folder can still be opened.

#include "Store/RecentFolder.h"

#include <QList>
#include <QString>

#include <memory>

namespace tarvo {

class Database;

// What choosing a recent folder leads to.
struct RecentFolderActivation {
    enum class Kind { open, refuseAndRepublish };
    Kind kind = Kind::refuseAndRepublish;
    QString url; // the folder to open, for `open`

    static RecentFolderActivation open(QString folder) { return {Kind::open, std::move(folder)}; }
    static RecentFolderActivation refuseAndRepublish() { return {}; }

    bool operator==(const RecentFolderActivation&) const = default;
};

struct RecentFoldersSubstore {
    static constexpr int listLimit = 10;

    std::shared_ptr<Database> database;

    // Newest first, at most listLimit; empty without a catalogue or when the catalogue fails.
    QList<RecentFolder> load() const;
    // Forgets the folder's row; a failure leaves it, unreported.
    void remove(const RecentFolder& folder) const;
    // `open` while the path still names a directory (symbolic links followed).
    static RecentFolderActivation activation(const RecentFolder& folder);
};

} // namespace tarvo
