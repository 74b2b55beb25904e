#pragma once
// The export and copy runs under way in the process, so that quitting can stop them by their own
// cancellation rules and wait, within a bound, for what the disk still lets them finish (the
// photos already started, the records, the export log entry). A run on a drive that stopped
// answering cannot finish at all; quitting then goes on without it and the system log says what
// was left undone.

#include <QList>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>

namespace tarvo {

class ExportRunsInFlight final {
public:
    struct Unfinished {
        QString kind;
        std::int64_t done = 0;
        std::int64_t total = 0;
        bool operator==(const Unfinished&) const = default;
    };

    // One run, registered by the thread that does its work for as long as it works.
    class Registration final {
    public:
        // `kind` names the run in the system log ("XMP export", "Copy Selects").
        Registration(ExportRunsInFlight& runs, QString kind);
        ~Registration();
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

        // Stops when the process begins to quit; already stopped for a run that starts later.
        std::stop_token quitToken() const { return quitToken_; }
        // The run's progress, for the system log's line should it not finish.
        void progress(std::int64_t done, std::int64_t total);

    private:
        ExportRunsInFlight& runs_;
        std::shared_ptr<Unfinished> entry_;
        std::stop_token quitToken_;
    };

    // The process's runs.
    static ExportRunsInFlight& shared();

    // Asks every run, under way or still to come, to stop as its cancellation rules allow.
    void stopForQuit();
    // Waits until no run is under way or `deadline` passes; answers the runs still working then.
    QList<Unfinished> waitUntil(std::chrono::steady_clock::time_point deadline);
    // waitUntil, then one system-log line per run that could not finish; true when all did.
    bool finishForQuit(std::chrono::steady_clock::time_point deadline);

    // The line the system log gets for a run that quitting left unfinished.
    static QString unfinishedMessage(const Unfinished& run);

    // Runs started from here on are no longer stopped (tests that quit more than once).
    void resumeForTesting();

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    std::stop_source quit_;
    QList<std::shared_ptr<Unfinished>> running_;
};

} // namespace tarvo
