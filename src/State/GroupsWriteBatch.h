#pragma once
// Burst-group updates waiting for the catalogue. Updates queued while an earlier write has not
// yet started are folded into one batch, the newer group of a photo replacing the older, so a
// write that is overtaken hands its photos on instead of losing them.

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace tarvo {

struct GroupsWriteBatch {
    struct Update {
        QString id;
        std::optional<QString> group;
        bool operator==(const Update&) const = default;
    };

    // The canonical path of the folder the updates belong to; absent with no folder open.
    std::optional<QString> folderKey;
    QList<Update> updates;

    bool isEmpty() const { return updates.isEmpty(); }
    // Updates for another folder replace the batch: that folder is no longer open, and its
    // writes would be dropped anyway.
    void merge(const std::optional<QString>& key, const QList<Update>& more);
    // The batch so far; this one is left empty.
    GroupsWriteBatch take();

private:
    QHash<QString, qsizetype> positionByID_;
};

} // namespace tarvo
