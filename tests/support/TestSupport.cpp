/*
 * Gives tests ways to wait on the GUI thread without freezing it, to stage stalls and locks, and
 * to prepare or find files. The waiting helpers rest on waitUntil, which polls a condition while
 * it processes events, so calls queued to the application object can run in the meantime.
 * StallGate parks a worker thread under a mutex, and guiAnswersWhileStalled queues a call that
 * looks at the gate from the GUI thread. CatalogueLock drives a separate sqlite3 process through
 * its input, and bindToCpus has to be applied to a process before that is started.
 */
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <chrono>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo::test {

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The condition is tested before the clock, so even a timeout of 0 gets one look at it, and it
    // is asked once more after expiry in case the last round of events made it true.
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // The short sleep keeps the loop from spinning a core when there are no events, and leaves
        // time to the worker threads being waited for.
        QThread::msleep(1);
    }
    return true;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

bool setMtime(const QString& path, qint64 seconds, long nanoseconds)
{
    timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time as it is, so the seconds set beside it are ignored.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = nanoseconds;
    // With AT_SYMLINK_NOFOLLOW a symbolic link is itself stamped, and the file it points to keeps
    // its time.
    return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

void StallGate::hold()
{
    std::unique_lock lock(mutex_);
    // reached_ only grows while holding_ falls again on leaving, so waitReached() still answers
    // true after the thread has gone, and holding() does not.
    ++reached_;
    ++holding_;
    changed_.notify_all();
    // The wait gives up the mutex, which lets holding() and release() in meanwhile. The predicate
    // is tested first, so a hold() that comes after release() returns at once.
    changed_.wait_for(lock, std::chrono::milliseconds(stallMs), [this] { return released_; });
    --holding_;
}

bool StallGate::waitReached(int timeoutMs)
{
    // Polls instead of waiting on changed_, because blocking here would stop the caller's event
    // loop.
    return waitUntil(
        [this] {
            std::lock_guard lock(mutex_);
            return reached_ > 0;
        },
        timeoutMs);
}

bool StallGate::holding() const
{
    std::lock_guard lock(mutex_);
    return holding_ > 0;
}

void StallGate::release()
{
    std::lock_guard lock(mutex_);
    // Nothing sets this back to false: a released gate stays open, and a new stall needs a new
    // gate.
    released_ = true;
    changed_.notify_all();
}

bool deliverPostedEvents(int timeoutMs)
{
    // The flag is shared with the queued call, since after a timeout that call may still run when
    // this function has returned.
    auto ran = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [ran] { *ran = true; }, Qt::QueuedConnection);
    return waitUntil([&] { return *ran; }, timeoutMs);
}

bool guiAnswersWhileStalled(const StallGate& gate, int ceilingMs)
{
    struct Answer {
        std::optional<bool> whileHeld;
        bool abandoned = false; // the gate may be gone by the time a late call runs
    };
    auto answer = std::make_shared<Answer>();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [answer, &gate] {
            if (!answer->abandoned)
                answer->whileHeld = gate.holding();
        },
        Qt::QueuedConnection);
    // An empty whileHeld means the call has not run, false that it ran after the gate had let go,
    // and true that it ran during the stall. The last of these alone counts as an answer.
    const bool ran = waitUntil([&] { return answer->whileHeld.has_value(); }, ceilingMs);
    // Caller and queued call share the GUI thread, so this plain flag needs no lock.
    answer->abandoned = !ran;
    return answer->whileHeld.value_or(false);
}

CatalogueLock::CatalogueLock(const QString& cataloguePath, Keeps keeps)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (program.isEmpty()) {
        unavailable_ = QStringLiteral("the sqlite3 shell is not installed");
        return;
    }
    shell_ = std::make_unique<QProcess>();
    // Error messages arrive in the same stream as the answers, so the loop below has one channel
    // to read.
    shell_->setProcessChannelMode(QProcess::MergedChannels);
    shell_->start(program, {cataloguePath});
    if (!shell_->waitForStarted(10'000)) {
        unavailable_ = QStringLiteral("the sqlite3 shell did not start");
        return;
    }
    // Sent ahead of BEGIN, so that the locking mode is already set when the transaction takes its
    // locks.
    if (keeps == Keeps::readersOut)
        shell_->write("PRAGMA locking_mode = EXCLUSIVE;\n");
    // The shell retries a busy catalogue for up to 20 seconds, which leaves a margin within the 30
    // seconds allowed below.
    shell_->write(".timeout 20000\nBEGIN EXCLUSIVE;\nSELECT 'locked';\n");
    QByteArray said;
    const QDeadlineTimer deadline(30'000);
    while (!said.contains("locked") && !said.contains("Error") && !deadline.hasExpired())
        if (shell_->waitForReadyRead(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1))))
            said += shell_->readAll();
    if (!said.contains("locked"))
        unavailable_ =
            QStringLiteral("the sqlite3 shell could not lock the catalogue: ") + QString::fromUtf8(said);
}

CatalogueLock::~CatalogueLock()
{
    release();
}

void CatalogueLock::release()
{
    // Makes a second call harmless, such as the destructor's after an explicit release(), and
    // covers a shell that was not found.
    if (!shell_)
        return;
    if (shell_->state() != QProcess::NotRunning) {
        shell_->write("COMMIT;\n.quit\n");
        shell_->closeWriteChannel();
        if (!shell_->waitForFinished(30'000))
            shell_->kill();
        // Waits for the end of a shell that had to be killed, so that its process is gone before
        // the object is destroyed.
        shell_->waitForFinished();
    }
    shell_.reset();
}

bool bindToCpus(QProcess& process, int count)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return false;
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    // Takes the lowest-numbered allowed CPUs: with 2, 3 and 6 allowed and a count of 2, the child
    // gets 2 and 3.
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            ++taken;
        }
    if (CPU_COUNT(&chosen) < count)
        return false;
    // Runs in the child between fork and exec: a system call and _exit only.
    process.setChildProcessModifier([chosen] {
        // The set is captured by value, because the child is started after this function has
        // returned and its locals are gone.
        if (::sched_setaffinity(0, sizeof chosen, &chosen) != 0)
            ::_exit(3);
    });
    return true;
}

QString cameraSample(const QString& name)
{
    return QStringLiteral(TARVO_CAMERA_SAMPLES) + QLatin1Char('/') + name;
}

QString fixture(const QString& name)
{
    return QStringLiteral(TARVO_TEST_FIXTURES) + QLatin1Char('/') + name;
}

QList<QByteArray> liveCSVRows(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> rows;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            rows << line.mid(line.indexOf(',') + 1);
    return rows;
}

} // namespace tarvo::test
