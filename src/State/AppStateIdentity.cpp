// Identity evidence for catalogue photos that have none yet, captured in the background while
// identity is on: bounded runs from the catalogue's cursor, the mode checked between runs, and
// every open, refresh start and close stopping the run (the cursor keeps its place). Nothing of
// it is shown: no progress, no count, no error.

#include "State/AppState.h"

#include "Platform/PerfProbe.h"
#include "Store/Database.h"

#include <QProcessEnvironment>
#include <QPromise>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace tarvo {

namespace {

// Threads of their own at the lowest priority, so that a back-fill never slows interactive work
// and never lowers the priority of a shared pool's thread.
QThreadPool& backfillPool()
{
    static QThreadPool* const pool = [] {
        auto* p = new QThreadPool; // never released: a run may still be winding down at exit
        p->setMaxThreadCount(2);   // a cancelled run ending while its replacement starts
        p->setThreadPriority(QThread::LowestPriority);
        return p;
    }();
    return *pool;
}

} // namespace

// Replaces a running identity back-fill by a new one (with a catalogue, outside benchmarks).
void AppState::scheduleIdentityShadowBackfill()
{
    session_->identityBackfillTask.cancel();
    session_->identityBackfillTask = QFuture<void>();
    if (!database_ || PerfProbe::isLiveProbeProcess())
        return;

    FolderSession::IdentityBackfillRunFunction run = services_.identityBackfillRun;
    // The back-fill reads evidence as the folder's scans and the manual relink do; evidence of
    // another volume reading would disagree with every stored locator of the folder.
    if (!run)
        run = [options = services_.identityCapture](Database& database, IdentityMode mode, int batchLimit,
                                                    int maximumAssets,
                                                    const std::function<bool()>& shouldContinue) {
            return IdentityShadowBackfill::run(database, mode, batchLimit, maximumAssets, shouldContinue,
                                               IdentityShadowBackfill::providerCapture(options));
        };
    // Holds the catalogue, never the state: a back-fill publishes nothing.
    session_->identityBackfillTask =
        QtConcurrent::run(&backfillPool(), [database = database_, run](QPromise<void>& promise) {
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
