#pragma once
// Small helpers shared by every test program.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QProcess;

namespace tarvo::test {

// Processes events until `done` answers true or the deadline passes; returns `done()`.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

// Processes events until a call queued now has run on the GUI thread (the caller), so everything
// posted before it has been delivered: what a test may assert has not happened has had its turn.
// False when the call did not run within the time.
bool deliverPostedEvents(int timeoutMs = 5000);

// Writes `bytes` to `path`, creating parent folders; returns false on failure.
bool writeFile(const QString& path, const QByteArray& bytes);

// Sets a file's modification time to `seconds` + `nanoseconds` since 1970.
bool setMtime(const QString& path, qint64 seconds, long nanoseconds = 0);

// Makes `process`, once started, use only the first `count` CPUs this process may use, from
// before its program runs (as `taskset` does): a small virtual machine or a container limited to
// that many CPUs. False, changing nothing, when this process may use fewer. A child that cannot be
// bound ends at once with status 3.
bool bindToCpus(QProcess& process, int count);

// Path of a file in the shared camera samples.
QString cameraSample(const QString& name);

// Path of a file in tests/fixtures.
QString fixture(const QString& name);

// The rows of a live probe's CSV file without their time column ("name,id,detail"); none when
// the file cannot be read.
QList<QByteArray> liveCSVRows(const QString& path);

// The stand-in for a folder on a mount that stopped answering: a thread that calls hold() waits
// there until release(), or `stallMs` at most, so that a test of a fault cannot hang.
class StallGate final {
public:
    static constexpr int stallMs = 5000;

    void hold();
    // Processes events until a thread has reached hold(); false when none did within the time.
    bool waitReached(int timeoutMs = 5000);
    // A thread waits in hold() right now.
    bool holding() const;
    void release();

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int reached_ = 0;
    int holding_ = 0;
    bool released_ = false;
};

// Whether the GUI thread (the caller) runs a call queued to it while `gate` still holds a thread,
// within `ceilingMs`: generous for a loaded machine, yet well inside the gate's stall.
bool guiAnswersWhileStalled(const StallGate& gate, int ceilingMs = 2000);

// Another program holding a catalogue locked, as a backup tool or a second reader may: the sqlite3
// shell in a process of its own, inside "BEGIN EXCLUSIVE;" from construction (once it said so)
// until release() or destruction, which commit and end it. A write-ahead log lets others read
// beside such a lock; in exclusive locking mode the shell keeps readers out too.
class CatalogueLock final {
public:
    enum class Keeps { writersOut, readersOut };
    explicit CatalogueLock(const QString& cataloguePath, Keeps keeps = Keeps::writersOut);
    ~CatalogueLock();
    CatalogueLock(const CatalogueLock&) = delete;
    CatalogueLock& operator=(const CatalogueLock&) = delete;

    // Why the lock is not held (no sqlite3 shell, or it could not take the lock); nothing while
    // it is.
    const std::optional<QString>& unavailable() const { return unavailable_; }
    void release();

private:
    std::unique_ptr<QProcess> shell_;
    std::optional<QString> unavailable_;
};

} // namespace tarvo::test
