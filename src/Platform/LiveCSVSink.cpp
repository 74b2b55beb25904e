/*
 * Collects CSV rows in memory and writes them to disk in batches. append formats a row and adds it
 * to the sink's buffer under the sink's lock; drainLocked empties that buffer into the file when a
 * threshold is reached, on flush, or at destruction. The LiveCSVIO part keeps shared ownership of
 * registered sinks, and flushAll drains them from a background thread, at normal exit and, if the
 * signal was free to take, after SIGTERM. The first registered sink installs this machinery, once
 * per process.
 */
#include "Platform/LiveCSVSink.h"

#include "Platform/DecimalText.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tarvo {
namespace {

// A new empty file at `path`, put in place by renaming a temporary sibling over it; answers the
// open descriptor, or -1 with errno set.
int createEmptyFileAtomically(const QByteArray& path)
{
    // The sibling lies in the same folder, so the rename stays within one file system and replaces
    // the target in one step. The descriptor follows the file through the rename, so later writes
    // land in the file now found at path.
    QByteArray temporary = path + ".tmp-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::rename(temporary.constData(), path.constData()) != 0) {
        // close and unlink may change errno, and the caller reports the reason of the failed
        // rename.
        const int saved = errno;
        ::close(fd);
        ::unlink(temporary.constData());
        errno = saved;
        return -1;
    }
    return fd;
}

void writeFully(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // write may take only part of the bytes, so the loop goes on from where it stopped; an
        // interrupted call is simply repeated.
        const ssize_t written = ::write(fd, data, static_cast<std::size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return; // the rows of this drain are lost; later rows are still tried
        data += written;
        left -= written;
    }
}

} // namespace

LiveCSVSink::LiveCSVSink(const QString& path, const QString& stderrLabel, std::int64_t flushLineThreshold,
                         std::int64_t flushByteThreshold)
    : flushLineThreshold_(flushLineThreshold), flushByteThreshold_(flushByteThreshold)
{
    handle_ = createEmptyFileAtomically(QFile::encodeName(path));
    if (handle_ < 0) {
        const QByteArray line = stderrLabel.toUtf8() + ": failed to open " + path.toUtf8() + ": " +
                                QByteArray(std::strerror(errno)) + '\n';
        std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
        std::fflush(stderr);
        return;
    }
    // Set only during construction, which is why append can read it without the lock.
    isOpen_ = true;
}

LiveCSVSink::~LiveCSVSink()
{
    std::lock_guard guard(lock_);
    drainLocked();
    if (handle_ >= 0)
        ::close(handle_);
}

QString LiveCSVSink::expandTilde(const QString& path)
{
    // "~" gives the home folder and "~/a.csv" the home folder plus "/a.csv"; "~name/a.csv" is not
    // expanded.
    if (path == u"~" || path.startsWith(u"~/"))
        return QDir::homePath() + path.mid(1);
    return path;
}

std::shared_ptr<LiveCSVSink> LiveCSVSink::openFromEnvironment(const char* variable,
                                                              const QString& stderrLabel,
                                                              std::int64_t flushLineThreshold,
                                                              std::int64_t flushByteThreshold)
{
    const QString path = qEnvironmentVariable(variable);
    if (path.isEmpty())
        return nullptr;
    auto sink =
        std::make_shared<LiveCSVSink>(expandTilde(path), stderrLabel, flushLineThreshold, flushByteThreshold);
    if (!sink->isOpen())
        return nullptr;
    // The registry holds its own reference, so the sink goes on being drained after the caller
    // lets go of it.
    LiveCSVIO::registerSink(sink);
    return sink;
}

double LiveCSVSink::uptimeMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // The sum is exact in integers and is divided once: 12 s and 345,678,900 ns become
    // 12,345,678,900 ns, then 12345.6789 ms.
    const std::int64_t nanoseconds = static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    return static_cast<double>(nanoseconds) / 1'000'000.0;
}

QByteArray LiveCSVSink::formatRow(double uptimeMs, const QString& name, const QString& assetID,
                                  const QString& detail)
{
    QByteArray row = DecimalText::shortestFixed(uptimeMs);
    // The 4 stands for three commas and the line feed. The sizes count UTF-16 units, so text
    // outside ASCII may still make the row grow.
    row.reserve(row.size() + name.size() + assetID.size() + detail.size() + 4);
    row += ',';
    row += name.toUtf8();
    row += ',';
    row += assetID.toUtf8();
    row += ',';
    row += detail.toUtf8();
    row += '\n';
    return row;
}

void LiveCSVSink::append(const QString& name, const QString& assetID, const QString& detail, bool forceFlush)
{
    if (!isOpen_)
        return;
    // Formatting happens before the lock to keep it short, so rows from two threads can land in
    // the file slightly out of time order.
    const QByteArray row = formatRow(uptimeMs(), name, assetID, detail);
    std::lock_guard guard(lock_);
    buffer_ += row;
    ++bufferedLines_;
    if (forceFlush || bufferedLines_ >= flushLineThreshold_ || buffer_.size() >= flushByteThreshold_)
        drainLocked();
}

void LiveCSVSink::flush()
{
    std::lock_guard guard(lock_);
    drainLocked();
}

// The caller must hold lock_, which is not recursive. It stays held through the write and the
// fsync, so batches keep their order and an append on another thread waits meanwhile.
void LiveCSVSink::drainLocked()
{
    if (handle_ < 0 || buffer_.isEmpty())
        return;
    // The buffer is emptied before the write, so a batch that fails is not tried again and cannot
    // pile up in memory.
    const QByteArray taken = std::exchange(buffer_, QByteArray());
    bufferedLines_ = 0;
    writeFully(handle_, taken);
    ::fsync(handle_);
}

namespace LiveCSVIO {
namespace {

// Lives until the process ends and is never destroyed, so the drain thread and the exit handler
// can use it while static objects are being torn down.
struct Registry {
    std::mutex lock;
    std::vector<std::shared_ptr<LiveCSVSink>> sinks;
    bool installed = false;
};
Registry& registry()
{
    static Registry* instance = new Registry;
    return *instance;
}

std::atomic<bool> anyRegistered{false};
int signalPipe[2] = {-1, -1};

extern "C" void onTerminationSignal(int)
{
    // The interrupted code may be about to read errno, so the handler leaves it as it was. Beyond
    // that it only calls write, which is allowed in a signal handler; locking and draining are
    // left to drainLoop.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

extern "C" void flushAtExit()
{
    flushAll();
}

// Every 100 ms a drain; a termination signal (a byte in the pipe) drains and ends the process at
// once, skipping exit handlers and static destructors that other threads may still need.
void drainLoop()
{
    using Clock = std::chrono::steady_clock;
    constexpr auto period = std::chrono::milliseconds(100);
    auto next = Clock::now() + period;
    for (;;) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
        pollfd watched{signalPipe[0], POLLIN, 0};
        // A negative timeout would make poll wait without end, so a drain that is 5 ms overdue
        // polls with 0 instead of -5. While signalPipe is still -1, poll ignores the entry and
        // serves as a plain sleep.
        const int ready = ::poll(&watched, 1, static_cast<int>(std::max<std::int64_t>(wait.count(), 0)));
        if (ready > 0 && (watched.revents & POLLIN)) {
            flushAll();
            // _exit does not flush the stdio buffers, so this must come first.
            std::fflush(stdout);
            std::fflush(stderr);
            ::_exit(0);
        }
        if (Clock::now() >= next) {
            flushAll();
            // Counting from the planned time avoids drift: a drain due at 100 ms that ends at 130
            // is followed by one at 200. If it ends at 450, the missed turns are dropped and the
            // next comes at 550.
            next += period;
            if (next < Clock::now())
                next = Clock::now() + period;
        }
    }
}

// Runs once, with the registry's lock held by registerSink, so it must not call flushAll itself.
void installHandlers()
{
    // A handler already in place (the application's own quit handling, which writes the pending
    // decisions first) keeps the signal; only the default would end the process with rows unwritten.
    struct sigaction current {};
    ::sigaction(SIGTERM, nullptr, &current);
    // The pipe has to exist before the handler is installed, since a signal may arrive right after
    // that.
    if (current.sa_handler == SIG_DFL && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        struct sigaction action {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, nullptr);
    }
    std::atexit(flushAtExit);
    std::thread(drainLoop).detach();
}

} // namespace

void registerSink(std::shared_ptr<LiveCSVSink> sink)
{
    if (!sink || !sink->isOpen())
        return;
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    r.sinks.push_back(std::move(sink));
    anyRegistered.store(true, std::memory_order_release);
    if (!r.installed) {
        r.installed = true;
        installHandlers();
    }
}

void flushAll()
{
    if (!anyRegistered.load(std::memory_order_acquire))
        return;
    std::vector<std::shared_ptr<LiveCSVSink>> sinks;
    {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        // Copying the list lets the slow disk writes run without the registry's lock, and the
        // copied references keep the sinks alive meanwhile.
        sinks = r.sinks;
    }
    for (const std::shared_ptr<LiveCSVSink>& sink : sinks)
        sink->flush();
}

} // namespace LiveCSVIO

} // namespace tarvo
