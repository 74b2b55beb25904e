#pragma once
// The catalogue writes of burst groups. Writes are deltas, so none may be lost: updates queued
// before the previous write has started are merged into one write (the newer group of a photo
// wins), writes never overlap, and only a write for a folder that is no longer open is dropped.
// A photo without a catalogue row (quarantined) has no group to write.
//
// GUI thread only; the writes themselves run on a worker.

#include "State/GroupsWriteBatch.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tarvo {

class AppStatePersistenceServiceHostReference;
class Database;

class GroupsPersistQueue final {
public:
    struct Services {
        // Continuations run on its thread and are dropped once it is gone.
        QObject* context = nullptr;
        // Without one nothing is queued.
        std::shared_ptr<Database> database;
        // The folder open now; a write for another one is dropped.
        std::function<std::optional<QString>()> openFolder;
        // Where a refused write is reported, asked for as the write starts.
        std::function<std::shared_ptr<AppStatePersistenceServiceHostReference>()> failureReporter;
    };

    explicit GroupsPersistQueue(Services services);
    GroupsPersistQueue(const GroupsPersistQueue&) = delete;
    GroupsPersistQueue& operator=(const GroupsPersistQueue&) = delete;

    // Queues the write of the photos whose group changed, for the folder the grouping ran in.
    void enqueue(const QList<GroupsWriteBatch::Update>& updates, const std::optional<QString>& folderAtStart);
    // Counts the group writes queued so far.
    int token() const { return token_; }
    // Finishes when every group write queued so far has run (or was dropped).
    QFuture<void> settled() const { return task_; }

private:
    void postStart();
    void startWrite();

    const Services services_;
    QFuture<void> task_;
    // Group updates not yet taken by a write; a newer update of a photo replaces an older one.
    GroupsWriteBatch pending_;
    bool writing_ = false;
    bool startPosted_ = false;
    int token_ = 0;
};

} // namespace tarvo
