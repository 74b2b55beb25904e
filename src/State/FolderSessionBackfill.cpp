// The passes after every indexing run and the identity back-fill. The grid-size back-fill makes
// the 512-pixel derivative for photos that have a preview but no grid image and has the grid
// reload each one written. The idle reconcile compares the derivative flags the photos carry with
// the files in the cache, corrects both the photos and the catalogue, and indexes what turns out
// to need it. Both are bound to the folder generation they were scheduled in and never keep the
// session alive. The identity back-fill captures evidence for catalogue photos that have none
// yet while identity is on: bounded runs from the catalogue's cursor, the mode checked between
// runs, and every open, refresh start and close stopping the run (the cursor keeps its place).
// Nothing of it is shown: no progress, no count, no error.

#include "State/FolderSession.h"

#include "Concurrency/MainThread.h"
#include "Imaging/ThumbnailCache.h"
#include "Indexer/Indexer.h"
#include "Platform/PerfProbe.h"
#include "State/PublishedProperties.h"
#include "Store/Database.h"

#include <QPointer>
#include <QProcessEnvironment>
#include <QPromise>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace tarvo {
namespace {

// The back-fill's coordinating thread waits on its own children; it must not take a place in
// the pool that the rest of the application's short work shares.
QThreadPool& backfillCoordinatorPool()
{
    static QThreadPool* const pool = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(1);
        created->setThreadPriority(QThread::LowPriority);
        return created;
    }();
    return *pool;
}

// Threads of their own at the lowest priority, so that an identity back-fill never slows
// interactive work and never lowers the priority of a shared pool's thread.
QThreadPool& identityBackfillPool()
{
    static QThreadPool* const pool = [] {
        auto* p = new QThreadPool; // never released: a run may still be winding down at exit
        p->setMaxThreadCount(2);   // a cancelled run ending while its replacement starts
        p->setThreadPriority(QThread::LowestPriority);
        return p;
    }();
    return *pool;
}

// What the back-fill's callbacks hold: the session weakly and the generation it was made for.
struct GridBackfillTarget {
    QPointer<FolderSession> session;
    std::uint64_t generation = 0;
};

// Only what the back-fill reads; every other field keeps its empty value.
Asset lightCopy(const Asset& asset)
{
    Asset copy;
    copy.id = asset.id;
    copy.url = asset.url;
    copy.filename = asset.filename;
    copy.ext = asset.ext;
    copy.size = asset.size;
    copy.mtimeMs = asset.mtimeMs;
    copy.status = asset.status;
    return copy;
}

// Runs on the thread pool and honours `stop` (DerivativePresence.h).
QFuture<DerivativePresence::Result> reconcileDerivativePresence(QList<DerivativePresenceRow> rows,
                                                                std::shared_ptr<Database> database,
                                                                std::stop_token stop)
{
    return QtConcurrent::run([rows = std::move(rows), database = std::move(database), stop]() mutable {
        return DerivativePresence::reconcile(std::move(rows), database, stop);
    });
}

bool flagsDiffer(const DerivativePresenceRow& a, const DerivativePresenceRow& b)
{
    return a.hasPreview != b.hasPreview || a.hasThumb != b.hasThumb || a.hasGrid != b.hasGrid;
}

} // namespace

// Each stops its pass (the reconcile also the indexing run it started); opening and closing
// a folder stop both.
void FolderSession::cancelGridBackfill()
{
    gridBackfillStop_.request_stop();
    gridBackfillTask_ = QFuture<void>();
}

// Makes the missing grid-size derivatives of `assets` in the background; each written one
// drops the photo's thumbnail and bumps its epoch while `generation` is still the folder's.
void FolderSession::scheduleGrid512Backfill(const QList<Asset>& assets, std::uint64_t generation)
{
    cancelGridBackfill();
    QList<Asset> copies;
    copies.reserve(assets.size());
    for (const Asset& asset : assets)
        copies.append(lightCopy(asset));
    gridBackfillStop_ = std::stop_source();
    const GridBackfillTarget target{this, generation};
    gridBackfillTask_ =
        QtConcurrent::run(&backfillCoordinatorPool(), [copies = std::move(copies),
                                                       stop = gridBackfillStop_.get_token(), target] {
            Indexer::backfillMissingGrid512(
                copies, [stop] { return !stop.stop_requested(); },
                [target](const QString& id) {
                    // The session is looked at only on the GUI thread, where it may go away;
                    // never from this worker.
                    MainThread::post([target, id] {
                        if (!target.session || !target.session->isCurrent(target.generation))
                            return;
                        ThumbnailCache::shared().invalidate(id);
                        target.session->host_.noteGridDerivativeWritten(id);
                    });
                });
        });
}

void FolderSession::cancelIdleDerivativeReconcile()
{
    idleDerivativeReconcileStop_.request_stop();
    idleDerivativeReconcileTask_ = QFuture<void>();
    idleReconcileIndexTask_.cancel();
    idleReconcileIndexTask_ = QFuture<void>();
}

// Compares the derivative flags with the cache, corrects the photos whose file is unchanged
// and indexes what turned out to need it.
void FolderSession::scheduleIdleDerivativeReconcile(std::uint64_t generation)
{
    cancelIdleDerivativeReconcile();
    const QList<Asset>& assets = host_.published().assets();
    QList<DerivativePresenceRow> rows;
    rows.reserve(assets.size());
    for (const Asset& asset : assets)
        rows.append(DerivativePresenceRow{asset.id, asset.size, asset.mtimeMs, asset.hasPreview,
                                          asset.hasThumb, asset.hasGrid, asset.status,
                                          asset.phash.has_value()});
    idleDerivativeReconcileStop_ = std::stop_source();
    const std::stop_token stop = idleDerivativeReconcileStop_.get_token();
    QFuture<DerivativePresence::Result> checked =
        reconcileDerivativePresence(rows, environment_.database, stop);
    StateTasks::Completion<void> done;
    idleDerivativeReconcileTask_ = done.future();
    StateTasks::whenFinished(this, checked,
                             [this, rows = std::move(rows), generation, stop,
                              done](const QFuture<DerivativePresence::Result>& result) {
                                 if (!stop.stop_requested())
                                     applyIdleDerivativeReconcile(rows, result.result(), generation);
                                 done.finish();
                             });
}

// Publishes the corrected flags while `generation` is still the folder's.
void FolderSession::applyIdleDerivativeReconcile(const QList<DerivativePresenceRow>& snapshot,
                                                 const DerivativePresence::Result& result,
                                                 std::uint64_t generation)
{
    bool changed = false;
    if (!result.updated.isEmpty()) {
        QHash<QString, qsizetype> snapshotPosition;
        snapshotPosition.reserve(snapshot.size());
        for (qsizetype position = snapshot.size() - 1; position >= 0; --position)
            snapshotPosition.insert(snapshot.at(position).id, position);
        for (const DerivativePresenceRow& row : result.updated) {
            const auto found = snapshotPosition.constFind(row.id);
            if (found != snapshotPosition.cend() && flagsDiffer(row, snapshot.at(found.value()))) {
                changed = true;
                break;
            }
        }
    }
    if (!changed && result.needsIndexIDs.isEmpty())
        return;
    if (!isCurrent(generation) || !host_.published().folder())
        return;

    host_.publishDerivativeFlags(result.updated);
    if (!result.needsIndexIDs.isEmpty())
        startIdleReconcileIndexing();
}

void FolderSession::startIdleReconcileIndexing()
{
    // Indexing the whole folder again picks up exactly the photos that now need it. The run
    // has a handle of its own, so opening or closing a folder stops it like the open's own run.
    auto task = std::make_shared<StateTask>(&environment_.owner, environment_.openWorkStop.get_token());
    idleReconcileIndexTask_ = task->handle();
    StateTasks::whenFinished(this, runIndexingPrepared(wholeFolderWork(), task->handle()),
                             [task](const QFuture<void>&) { task->finish(); });
}

// Replaces a running identity back-fill by a new one (with a catalogue, outside benchmarks).
void FolderSession::scheduleIdentityShadowBackfill()
{
    identityBackfillTask_.cancel();
    identityBackfillTask_ = QFuture<void>();
    if (!environment_.database || PerfProbe::isLiveProbeProcess())
        return;

    IdentityBackfillRunFunction run = environment_.services.identityBackfillRun;
    // The back-fill reads evidence as the folder's scans and the manual relink do; evidence of
    // another volume reading would disagree with every stored locator of the folder.
    if (!run)
        run = [options = environment_.services.identityCapture](Database& database, IdentityMode mode,
                                                                int batchLimit, int maximumAssets,
                                                                const std::function<bool()>& shouldContinue) {
            return IdentityShadowBackfill::run(database, mode, batchLimit, maximumAssets, shouldContinue,
                                               IdentityShadowBackfill::providerCapture(options));
        };
    // Holds the catalogue, never the session: a back-fill publishes nothing.
    identityBackfillTask_ = QtConcurrent::run(
        &identityBackfillPool(), [database = environment_.database, run](QPromise<void>& promise) {
            auto shouldContinue = [&promise] { return !promise.isCanceled(); };
            const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            if (!shouldContinue())
                return;
            const auto startMode = database->identityMode(environment);
            if (!startMode || *startMode == IdentityMode::off)
                return;
            const IdentityMode mode = *startMode;
            for (;;) {
                if (!shouldContinue())
                    return;
                // A mode switched meanwhile ends this back-fill; the next schedule starts one with it.
                const auto current = database->identityMode(environment);
                if (!current || *current != mode)
                    return;
                const auto result = run(*database, mode, identityBackfillBatchLimit,
                                        identityBackfillMaximumAssets, shouldContinue);
                if (!result || result->exhausted || result->cancelled || result->processed == 0)
                    return;
                QThread::yieldCurrentThread();
            }
        });
}

} // namespace tarvo
