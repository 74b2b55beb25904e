// Starting an export run or a copy to a folder from a snapshot of the shoot.

#include "State/ExportRuns.h"

#include "State/AppState.h"

#include "Export/CopySelects.h"
#include "Export/ExportCollisions.h"
#include "Export/ExportRun.h"
#include "Export/ExportRunsInFlight.h"
#include "Export/ExportSummary.h"
#include "Export/XmpExport.h"

#include <QCoreApplication>
#include <QPromise>

namespace tarvo {

namespace {

// Two runs over one shoot must not write the same sidecars or copies at once: each run starts
// only once the run asked for before it has finished, so a later run (the sheet's, or an
// assistant's) waits for the earlier. GUI thread only.
QFuture<void>& lastRun()
{
    static QFuture<void> last = QtFuture::makeReadyFuture();
    return last;
}

template <class R> QFuture<R> afterEarlierRuns(std::function<QFuture<R>()> start)
{
    QFuture<void>& last = lastRun();
    auto promise = std::make_shared<QPromise<R>>();
    auto finished = std::make_shared<QPromise<void>>();
    promise->start();
    finished->start();
    QFuture<R> result = promise->future();
    last.then(QCoreApplication::instance(), [start = std::move(start), promise, finished] {
        start().then(QCoreApplication::instance(), [promise, finished](const R& value) {
            promise->addResult(value);
            promise->finish();
            finished->finish();
        });
    });
    last = finished->future();
    return result;
}

// Progress reaches the GUI thread through the application object, which outlives every run.
QObject* progressContext()
{
    return QCoreApplication::instance();
}

// The relay calls its callback at least once at the end; callers may pass none.
ExportTasks::OnProgress orIgnored(ExportTasks::OnProgress onProgress)
{
    return onProgress ? std::move(onProgress) : [](std::int64_t, std::int64_t) {};
}

// Stops when either token does.
class EitherStop final {
public:
    EitherStop(const std::stop_token& first, const std::stop_token& second)
        : first_(first, Stop{source_}), second_(second, Stop{source_})
    {
    }
    std::stop_token token() const { return source_.get_token(); }

private:
    struct Stop {
        std::stop_source& source;
        void operator()() const { source.request_stop(); }
    };
    std::stop_source source_;
    std::stop_callback<Stop> first_;
    std::stop_callback<Stop> second_;
};

} // namespace

// Writes every decided photo's sidecar, applies the removals we own and, with `copyBuckets`,
// fills Selects and Rejects, in the background over a snapshot taken now. `onProgress` runs on
// the GUI thread at most every 75 ms and once more at the end, before the future finishes.
// Without a folder: an empty summary at once and no progress. One export or copy runs at a
// time; a later one waits for the one before. Stopping `cancel`, or the process beginning to quit,
// stops it early (what is done is still saved and logged).
QFuture<ExportSummary> ExportRuns::runExport(bool writeSidecars, bool copyBuckets, Progress onProgress,
                                             std::stop_token cancel)
{
    if (!state_.folder())
        return QtFuture::makeReadyFuture(ExportSummary{});
    std::function<ExportSummary(ExportTasks::ProgressSink&, std::stop_token)> operation =
        [snapshot = state_.assets(), shootRoot = *state_.folder(), writeSidecars, copyBuckets,
         database = state_.database(), ratingsMergeFailed = state_.ratingsMergeFailed(),
         exportLogURL = state_.exportLogURL()](ExportTasks::ProgressSink& sink, std::stop_token stop) {
            ExportRunsInFlight::Registration run(ExportRunsInFlight::shared(), QStringLiteral("XMP export"));
            const EitherStop stopped(stop, run.quitToken());
            return ExportRun::performExport(
                snapshot, shootRoot, writeSidecars, copyBuckets, database, ratingsMergeFailed, exportLogURL,
                [&sink, &run](std::int64_t done, std::int64_t total) {
                    sink.report(done, total);
                    run.progress(done, total);
                },
                stopped.token());
        };
    return afterEarlierRuns<ExportSummary>([operation = std::move(operation),
                                            onProgress = orIgnored(std::move(onProgress)), cancel]() mutable {
        return ExportTasks::runDetachedWithProgress<ExportSummary>(progressContext(), std::move(onProgress),
                                                                   std::move(operation), std::move(cancel));
    });
}

// Copies the selects (and with `includeRejects` the rejects) flat into `destination` with a
// receipt, in the background; progress as runExport. Never stops early; quitting waits for it a
// little.
QFuture<CopySummary> ExportRuns::copySelects(const QString& destination, bool includeRejects,
                                             Progress onProgress)
{
    std::function<CopySummary(ExportTasks::ProgressSink&, std::stop_token)> operation =
        [snapshot = state_.assets(), destination, includeRejects, shootRoot = state_.folder(),
         exportLogURL = state_.exportLogURL()](ExportTasks::ProgressSink& sink, std::stop_token) {
            ExportRunsInFlight::Registration run(ExportRunsInFlight::shared(),
                                                 QStringLiteral("Copy Selects"));
            return CopySelects::performCopySelects(snapshot, destination, includeRejects, shootRoot,
                                                   exportLogURL,
                                                   [&sink, &run](std::int64_t done, std::int64_t total) {
                                                       sink.report(done, total);
                                                       run.progress(done, total);
                                                   });
        };
    return afterEarlierRuns<CopySummary>(
        [operation = std::move(operation), onProgress = orIgnored(std::move(onProgress))]() mutable {
            return ExportTasks::runDetachedWithProgress<CopySummary>(progressContext(), std::move(onProgress),
                                                                     std::move(operation));
        });
}

} // namespace tarvo
