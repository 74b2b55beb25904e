#include "State/GroupsPersistQueue.h"

#include "Concurrency/MainThread.h"
#include "Scan/Scanner.h"
#include "State/AppStatePersistenceService.h"
#include "State/StateTask.h"
#include "Store/Database.h"
#include "Store/IdentityTypes.h"

#include <QStringBuilder>
#include <QtConcurrent/QtConcurrentRun>

namespace tarvo {
namespace {

std::optional<QString> folderKeyOf(const std::optional<QString>& folder)
{
    return folder ? std::optional<QString>(Scanner::canonicalPath(*folder)) : std::nullopt;
}

} // namespace

GroupsPersistQueue::GroupsPersistQueue(Services services) : services_(std::move(services)) {}

void GroupsPersistQueue::enqueue(const QList<GroupsWriteBatch::Update>& updates,
                                 const std::optional<QString>& folderAtStart)
{
    // A quarantined photo has no catalogue row: the write of its group would change nothing, yet
    // it would take the catalogue, and meet another program holding it as a failed write.
    QList<GroupsWriteBatch::Update> rowed;
    for (const GroupsWriteBatch::Update& update : updates)
        if (!IdentityCatalogID::isQuarantined(update.id))
            rowed.append(update);
    // The grouping's generation is no reason to drop a write: a refresh of the same folder keeps
    // the groups it showed.
    if (!services_.database || rowed.isEmpty())
        return;
    ++token_;
    task_ = pending_.merge(folderKeyOf(folderAtStart), rowed);
    if (!writing_)
        postStart();
}

void GroupsPersistQueue::postStart()
{
    if (startPosted_)
        return;
    startPosted_ = true;
    MainThread::post(services_.context, [this] { startWrite(); });
}

void GroupsPersistQueue::startWrite()
{
    // On a later turn than the publish that queued it, so that a folder closed or replaced in
    // the meantime is seen here.
    startPosted_ = false;
    GroupsWriteBatch batch = pending_.take();
    if (batch.isEmpty() || batch.folderKey != folderKeyOf(services_.openFolder())) {
        batch.settle();
        return;
    }
    writing_ = true;
    auto settled = std::make_shared<GroupsWriteBatch>(std::move(batch));
    const std::shared_ptr<AppStatePersistenceServiceHostReference> host = services_.failureReporter();
    const QFuture<void> write = QtConcurrent::run([database = services_.database, host, settled] {
        QList<Database::GroupAssignment> assignments;
        assignments.reserve(settled->updates.size());
        for (const GroupsWriteBatch::Update& update : settled->updates)
            assignments.append({update.id, update.group});
        if (const auto written = database->setGroups(assignments); !written) {
            const QString operation =
                QStringLiteral("setGroups(") % QString::number(assignments.size()) % u')';
            host->withHost([&](AppStatePersistenceServiceHost& reporter) {
                reporter.reportPersistenceWriteFailure(operation, written.error().what());
            });
        }
    });
    StateTasks::whenFinished(services_.context, write, [this, settled](const QFuture<void>&) {
        writing_ = false;
        settled->settle();
        // Writes never overlap: what was queued meanwhile goes now, as one write.
        if (!pending_.isEmpty())
            postStart();
    });
}

} // namespace tarvo
