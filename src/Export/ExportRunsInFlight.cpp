/*
 * Keeps a locked list of the runs under way and one stop source they share. A Registration enters
 * its run when constructed, and when destroyed takes it out and wakes whoever waits for the list
 * to empty. finishForQuit only waits and logs, so stopForQuit has to come first if the runs are to
 * end early.
 */
#include "Export/ExportRunsInFlight.h"

#include "Platform/SystemLog.h"

namespace tarvo {

ExportRunsInFlight::Registration::Registration(ExportRunsInFlight& runs, QString kind)
    : runs_(runs), entry_(std::make_shared<Unfinished>(Unfinished{std::move(kind), 0, 0}))
{
    const std::lock_guard lock(runs_.mutex_);
    // A token taken from a source that has already been stopped is stopped from the start, which
    // is how a late run learns of the quit.
    quitToken_ = runs_.quit_.get_token();
    runs_.running_.append(entry_);
}

ExportRunsInFlight::Registration::~Registration()
{
    {
        const std::lock_guard lock(runs_.mutex_);
        // Compares pointers, not contents, so two runs of the same kind and progress are not mixed
        // up.
        runs_.running_.removeOne(entry_);
    }
    runs_.ended_.notify_all();
}

void ExportRunsInFlight::Registration::progress(std::int64_t done, std::int64_t total)
{
    const std::lock_guard lock(runs_.mutex_);
    entry_->done = done;
    entry_->total = total;
}

ExportRunsInFlight& ExportRunsInFlight::shared()
{
    static ExportRunsInFlight* runs = new ExportRunsInFlight; // a run may outlive static teardown
    return *runs;
}

void ExportRunsInFlight::stopForQuit()
{
    std::stop_source quit;
    {
        const std::lock_guard lock(mutex_);
        // Copies of a stop source share one stop state, so stopping the copy reaches the tokens
        // handed out from quit_.
        quit = quit_;
    }
    quit.request_stop(); // outside the lock: the runs' callbacks may report progress at once
}

QList<ExportRunsInFlight::Unfinished>
ExportRunsInFlight::waitUntil(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(mutex_);
    ended_.wait_until(lock, deadline, [this] { return running_.isEmpty(); });
    QList<Unfinished> unfinished;
    // Copied under the lock, because these runs may still be reporting progress.
    for (const std::shared_ptr<Unfinished>& run : std::as_const(running_))
        unfinished.append(*run);
    return unfinished;
}

bool ExportRunsInFlight::finishForQuit(std::chrono::steady_clock::time_point deadline)
{
    const QList<Unfinished> unfinished = waitUntil(deadline);
    for (const Unfinished& run : unfinished)
        SystemLog::error(QStringLiteral("export"), unfinishedMessage(run));
    return unfinished.isEmpty();
}

QString ExportRunsInFlight::unfinishedMessage(const Unfinished& run)
{
    const QString done = run.total > 0 ? QStringLiteral("%1 of %2 items done").arg(run.done).arg(run.total)
                                       : QStringLiteral("no item done yet");
    // Both values go in with one arg call, so a percent sign followed by a digit in the kind is
    // not taken for a placeholder.
    return QStringLiteral("quit ended %1 before it finished, the disk did not answer in time: %2; the items "
                          "still under way, the record of what was written and the export log entry were "
                          "left unwritten")
        .arg(run.kind, done);
}

void ExportRunsInFlight::resumeForTesting()
{
    const std::lock_guard lock(mutex_);
    // Tokens handed out earlier stay tied to the old source and remain stopped.
    quit_ = std::stop_source();
}

} // namespace tarvo
