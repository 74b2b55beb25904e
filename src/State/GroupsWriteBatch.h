#pragma once
// Burst-group updates waiting for the catalogue. Updates queued while an earlier write has not
// yet started are folded into one batch, the newer group of a photo replacing the older, so a
// write that is overtaken hands its photos on instead of losing them.

#include <QFuture>
#include <QHash>
#include <QList>
#include <QPromise>
#include <QString>

#include <memory>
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
    // writes would be dropped anyway. The returned future finishes once the batch holding these
    // updates has been written or dropped.
    QFuture<void> merge(const std::optional<QString>& key, const QList<Update>& more);
    // The batch so far; this one is left empty.
    GroupsWriteBatch take();
    // Finishes the futures of every merge that went into this batch.
    void settle();

private:
    QHash<QString, qsizetype> positionByID_;
    QList<std::shared_ptr<QPromise<void>>> waiters_;
};

} // namespace tarvo
