/*
 * Runs a FUSE daemon on a temporary mount point and stops it with SIGSTOP, so that file calls
 * reaching the mount block as they do on a dead network share. The constructor either ends up
 * mounted or records why it could not. hang() stops the daemon and starts a safety thread that
 * continues it after a time limit, while resume() does so at once; the two threads share m_hung
 * under m_mutex. The free functions look through /proc for threads blocked on FUSE and processes
 * with files open under a folder, without touching the mount itself.
 */
#include "support/HungMount.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace tarvo::test {

namespace {

const QStringList toolFolders{QStringLiteral("/usr/bin"), QStringLiteral("/bin"), QStringLiteral("/usr/sbin"),
                              QStringLiteral("/sbin")};

// Whether `mountPoint` is in the process's mount table. The mount table escapes blanks as \040.
bool isMounted(const QString& mountPoint)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray wanted = QFile::encodeName(mountPoint).replace(" ", "\\040");
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // The fifth field of a mountinfo line is the mount point. The size check passes over the
        // empty piece after the last newline. Reading this table also answers while the daemon is
        // stopped, when a look at the mount point itself could block.
        if (fields.size() > 4 && fields.at(4) == wanted)
            return true;
    }
    return false;
}

void runQuietly(const QString& program, const QStringList& arguments)
{
    // Given a list of folders, findExecutable() searches those and not PATH.
    const QString path = QStandardPaths::findExecutable(program, toolFolders);
    if (path.isEmpty())
        return;
    QProcess process;
    process.start(path, arguments);
    process.waitForFinished(10'000);
}

} // namespace

HungMount::HungMount(const QString& source)
{
    // With the three timeouts at 0 the kernel keeps no attributes, names or missing names, so
    // look-ups go to the daemon and block when it is stopped, instead of being answered from a
    // cache.
    mount(QStringLiteral("bindfs"),
          {QStringLiteral("-o"), QStringLiteral("attr_timeout=0,entry_timeout=0,negative_timeout=0"), source},
          QStringLiteral("bindfs is not installed (scripts/install-deps installs it)"));
}

HungMount::HungMount(const QString& program, const QStringList& arguments, const QString& missing)
{
    mount(program, arguments, missing);
}

void HungMount::mount(const QString& program, const QStringList& arguments, const QString& missing)
{
    // Opening the device shows both that it exists and that this user may use it; the descriptor
    // itself is not needed.
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) {
        m_unavailable = QStringLiteral("no FUSE here: /dev/fuse cannot be opened");
        return;
    }
    ::close(fuse);
    const QString daemon =
        QDir::isAbsolutePath(program) ? program : QStandardPaths::findExecutable(program, toolFolders);
    if (daemon.isEmpty() || !QFileInfo(daemon).isExecutable()) {
        m_unavailable = missing;
        return;
    }
    if (!m_root.isValid()) {
        m_unavailable = QStringLiteral("no temporary folder for the mount point");
        return;
    }
    m_mountPoint = m_root.filePath(QStringLiteral("share"));
    QDir().mkpath(m_mountPoint);
    // The mount table lists resolved paths, so a symbolic link in the temporary path would keep
    // isMounted() from matching. The folder has to exist first, as canonicalPath() is empty for a
    // missing one.
    m_mountPoint = QDir(m_mountPoint).canonicalPath();
    // The daemon dies with the test program: a stopped daemon outliving it would leave the mount
    // holding whatever touches it.
    m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_daemon.setProcessChannelMode(QProcess::MergedChannels);
    // The -f option keeps the daemon in the foreground, so the process started here is the one
    // that serves the mount and that hang() must signal.
    m_daemon.start(daemon, QStringList{QStringLiteral("-f")} + arguments + QStringList{m_mountPoint});
    if (!m_daemon.waitForStarted(10'000)) {
        m_unavailable =
            QFileInfo(daemon).fileName() + QStringLiteral(" did not start: ") + m_daemon.errorString();
        return;
    }
    // The wait also ends when the daemon exits, so a refused mount does not use up the 30 seconds.
    // The second isMounted() then tells the two outcomes apart.
    m_mounted =
        waitUntil([this] { return isMounted(m_mountPoint) || m_daemon.state() == QProcess::NotRunning; },
                  30'000) &&
        isMounted(m_mountPoint);
    if (!m_mounted)
        m_unavailable = QStringLiteral("the machine refused the FUSE mount: ") +
                        QString::fromLocal8Bit(m_daemon.readAll()).trimmed();
}

HungMount::~HungMount()
{
    // The daemon must be running again before the rest: while stopped it answers no request, and
    // the SIGTERM of terminate() would stay pending.
    resume();
    if (m_mounted) {
        // The lazy unmount (-z, or -l for umount) detaches the mount even if something still has
        // files open on it. The table is read again because runQuietly() does not report failure.
        runQuietly(QStringLiteral("fusermount"), {QStringLiteral("-u"), QStringLiteral("-z"), m_mountPoint});
        if (isMounted(m_mountPoint))
            runQuietly(QStringLiteral("umount"), {QStringLiteral("-l"), m_mountPoint});
    }
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(10'000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(10'000);
        }
    }
}

bool HungMount::hang(int atMostMs)
{
    if (!m_mounted || m_daemon.state() != QProcess::Running)
        return false;
    resume(); // one safety at a time
    // The process id is copied so that the safety thread need not touch the QProcess, which
    // belongs to the thread that uses it.
    const auto daemon = static_cast<pid_t>(m_daemon.processId());
    {
        const std::lock_guard lock(m_mutex);
        if (::kill(daemon, SIGSTOP) != 0)
            return false;
        m_hung = true;
    }
    m_safety = std::jthread([this, daemon, atMostMs](std::stop_token stop) {
        std::unique_lock lock(m_mutex);
        // The wait ends when resume() clears m_hung, when a stop is requested or when the time is
        // up. With hang(5000) and no resume(), m_hung is still true after five seconds and the
        // daemon is continued here.
        m_resumed.wait_for(lock, stop, std::chrono::milliseconds(atMostMs), [this] { return !m_hung; });
        if (m_hung) {
            ::kill(daemon, SIGCONT);
            m_hung = false;
        }
    });
    return true;
}

bool HungMount::resume()
{
    {
        // The lock covers just this block. The safety thread needs the mutex to leave its wait, so
        // joining it with the lock held would deadlock.
        const std::lock_guard lock(m_mutex);
        if (m_hung && ::kill(static_cast<pid_t>(m_daemon.processId()), SIGCONT) == 0)
            m_hung = false;
    }
    m_resumed.notify_all();
    if (m_safety.joinable()) {
        m_safety.request_stop();
        m_safety.join();
    }
    // The flag is read again after the join, since the safety thread may have continued the daemon
    // itself. A mount that was not hung also gives true.
    const std::lock_guard lock(m_mutex);
    return !m_hung;
}

int threadsWaitingOnFuse(qint64 pid)
{
    int waiting = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile wchan(tasks + u'/' + task + QStringLiteral("/wchan"));
        // A thread can end between the listing and this open; it is then no longer waiting and is
        // left out.
        if (!wchan.open(QIODevice::ReadOnly))
            continue;
        const QByteArray where = wchan.readAll();
        if (where.contains("request_wait_answer") || where.startsWith("fuse_"))
            ++waiting;
    }
    return waiting;
}

bool waitForFuseWaiters(qint64 pid, int count, int timeoutMs)
{
    return waitUntil([pid, count] { return threadsWaitingOnFuse(pid) >= count; }, timeoutMs);
}

QList<qint64> processesHolding(const QString& folder)
{
    const QByteArray named = QFile::encodeName(folder);
    QList<qint64> holders;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isProcess = false;
        const qint64 pid = entry.toLongLong(&isProcess);
        if (!isProcess || pid == ::getpid())
            continue;
        // Only the links are read: what they name is on the mount, and may not answer.
        const QByteArray descriptors = "/proc/" + QByteArray::number(pid) + "/fd";
        DIR* listing = ::opendir(descriptors.constData());
        // The descriptors of a process that has ended, or that this user may not inspect, cannot
        // be listed, so such a process is not reported.
        if (!listing)
            continue;
        bool holds = false;
        while (const dirent* descriptor = ::readdir(listing)) {
            char target[4096];
            const QByteArray link = descriptors + '/' + descriptor->d_name;
            const ssize_t length = ::readlink(link.constData(), target, sizeof target);
            // readlink() adds no terminating zero, so the length decides. For entries that are not
            // links, such as "." and "..", it returns -1, which becomes an empty name that matches
            // nothing.
            const QByteArray opened(target, std::max<ssize_t>(length, 0));
            // The slash keeps siblings apart: for /tmp/share, the file /tmp/share/a matches and
            // /tmp/share2/a does not.
            if (opened == named || opened.startsWith(QByteArray(named + '/')))
                holds = true;
        }
        ::closedir(listing);
        if (holds)
            holders.append(pid);
    }
    return holders;
}

} // namespace tarvo::test
