#pragma once
// The CSV files of the live probes: a buffered, append-only writer per file, and the process-wide
// registry that drains every writer every 100 ms, when the process exits normally, and on a
// termination signal that arrives while nothing else handles it.
//
// A file has no header. Each row is "<uptime ms>,<name>,<asset id>,<detail>" and a line feed; the
// time is the monotonic clock (sleep not counted) in milliseconds since the machine started, in
// the shortest fixed form that reads back as the same number. Fields are written as given: callers
// pass only fixed names, identifiers and details without commas or line feeds.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>

namespace tarvo {

class LiveCSVSink final {
public:
    // Creates the file empty (replacing any file of that name, through a temporary sibling moved
    // into place) and keeps it open. When that fails, writes "<label>: failed to open <path>:
    // <reason>" on standard error and stays closed. `path` is taken relative to the current folder.
    LiveCSVSink(const QString& path, const QString& stderrLabel, std::int64_t flushLineThreshold,
                std::int64_t flushByteThreshold);
    // Drains what is still buffered.
    ~LiveCSVSink();
    LiveCSVSink(const LiveCSVSink&) = delete;
    LiveCSVSink& operator=(const LiveCSVSink&) = delete;

    bool isOpen() const { return isOpen_; }
    // Any thread. Buffers one row and drains when forced or a threshold is reached (rows first,
    // then bytes). Does nothing when the sink is closed.
    void append(const QString& name, const QString& assetID, const QString& detail, bool forceFlush = false);
    // Writes the buffered rows and synchronises the file; a failure loses those rows only.
    void flush();

    // The probes' start: when `variable` names a file (a leading tilde is the home folder), a sink
    // on it, registered with LiveCSVIO; absent when the variable is unset or empty or the file
    // could not be opened (said on standard error).
    static std::shared_ptr<LiveCSVSink> openFromEnvironment(const char* variable, const QString& stderrLabel,
                                                            std::int64_t flushLineThreshold,
                                                            std::int64_t flushByteThreshold);
    static QString expandTilde(const QString& path);

    // The row text for a time in milliseconds.
    static QByteArray formatRow(double uptimeMs, const QString& name, const QString& assetID,
                                const QString& detail);
    // The monotonic clock the rows carry, in milliseconds.
    static double uptimeMs();

private:
    void drainLocked();

    bool isOpen_ = false;
    std::mutex lock_;
    int handle_ = -1;
    QByteArray buffer_;
    std::int64_t bufferedLines_ = 0;
    const std::int64_t flushLineThreshold_;
    const std::int64_t flushByteThreshold_;
};

namespace LiveCSVIO {

// Keeps an open sink until the process ends (a closed one is ignored). The first registration
// starts the 100 ms drain and drains at normal exit; when SIGTERM still has its default effect,
// it takes the signal over: until the application installs its own quit handling (or after that
// ends), SIGTERM drains every sink and ends the process with status 0.
void registerSink(std::shared_ptr<LiveCSVSink> sink);
// Drains every registered sink, one after the other. Any thread; cheap when none is registered.
void flushAll();

} // namespace LiveCSVIO

} // namespace tarvo
