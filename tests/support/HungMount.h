#pragma once
// A folder on a real FUSE mount whose daemon can be stopped: bindfs mirrors a folder of the test's
// own (or another FUSE daemon serves what the test gives it), and while its daemon is stopped
// (SIGSTOP) every look-up on the mount waits, as on a network share or a USB disk that stopped
// answering. Caches are off, so the wait begins at once. Where FUSE, the daemon or mounting is
// refused, unavailable() says why and the test skips.
//
// The daemon is resumed and the mount taken away when the object goes, also when a test fails;
// should the test program die instead, the daemon is killed with it, which leaves the mount failing
// at once rather than hanging.

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace tarvo::test {

class HungMount final {
public:
    // Mounts a mirror of `source` (which must exist) at a fresh folder.
    explicit HungMount(const QString& source);
    // Mounts at a fresh folder what another FUSE daemon serves: `program` run in the foreground
    // with `arguments`, the mount point after them; `missing` says what to install when the
    // program is not there.
    HungMount(const QString& program, const QStringList& arguments, const QString& missing);
    ~HungMount();
    HungMount(const HungMount&) = delete;
    HungMount& operator=(const HungMount&) = delete;

    const std::optional<QString>& unavailable() const { return m_unavailable; }
    // The mount point, where `source` shows, named "share".
    const QString& path() const { return m_mountPoint; }
    // The daemon's process.
    qint64 daemonProcess() const { return m_daemon.processId(); }
    // The folder the mount point lies in, the test's own.
    QString folder() const { return QDir(m_root.path()).canonicalPath(); }

    // Stops the daemon: the mount stops answering, for `atMostMs` at the longest, so that a fault
    // under test fails its test instead of holding it for ever.
    bool hang(int atMostMs = 20'000);
    // Lets it answer again; what waited goes on.
    bool resume();

private:
    void mount(const QString& program, const QStringList& arguments, const QString& missing);

    QTemporaryDir m_root;
    QString m_mountPoint;
    QProcess m_daemon;
    bool m_mounted = false;
    std::optional<QString> m_unavailable;
    std::mutex m_mutex;
    std::condition_variable_any m_resumed;
    bool m_hung = false;
    std::jthread m_safety; // resumes the daemon once the longest hang is over
};

// How many threads of the process `pid` wait right now for a FUSE daemon's answer.
int threadsWaitingOnFuse(qint64 pid);

// Processes events until at least `count` threads of `pid` wait on a FUSE daemon.
bool waitForFuseWaiters(qint64 pid, int count = 1, int timeoutMs = 30'000);

// The processes other than this one that hold `folder`, or a file or folder below it, open.
QList<qint64> processesHolding(const QString& folder);

} // namespace tarvo::test
