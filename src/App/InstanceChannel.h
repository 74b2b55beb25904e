#pragma once
// One running instance per user. The first launch holds a lock on the state folder and listens
// on "instance.sock" in it (owner-only, and only peers of the same user are heard); a later launch
// hands its folders to that instance and ends, so two processes never share the catalogue. An
// instance that has begun to quit stops listening at once but keeps the lock until it ends: a
// launch meanwhile finds nobody to hand over to and waits for the lock, then runs a window of its
// own.

#include "App/TarvoStatePaths.h"

#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QThread>
#include <QUrl>

#include <chrono>
#include <memory>

namespace tarvo {

class InstanceChannel final : public QObject {
    Q_OBJECT

public:
    enum class Role {
        primary,   // this process runs the application
        alone,     // this process runs the application, but later launches cannot reach it
        handedOff, // another instance took the folders; this process ends
        failed,    // another instance holds the state folder but did not answer
    };
    struct Claim {
        Role role = Role::failed;
        // For primary; for alone when the state folder is locked but no socket listens, so
        // that the lock stays held while the process runs.
        std::unique_ptr<InstanceChannel> channel;
        QString error; // for alone and failed
    };

    // Becomes the primary instance, or hands `urls` to the one that already is. Waits at most
    // `timeoutMs` for a running instance to answer, or for one that is quitting to end. A state
    // folder that cannot be opened, locked or listened in (a read-only one) does not stop the
    // application: the claim is then alone.
    static Claim claim(const TarvoStatePaths& paths, const QList<QUrl>& urls, int timeoutMs = 5000);

    ~InstanceChannel() override;

    // Hears no further launch: the socket goes, the lock stays until this object or the process
    // ends. The socket file is removed on a thread of its own, since that waits on the state
    // folder's disk, which may not answer; a file left behind is removed by the next launch.
    void stopListening();
    // Waits until the socket file is gone, or `deadline` has passed; whether it is gone.
    bool waitUntilStopped(std::chrono::steady_clock::time_point deadline);

Q_SIGNALS:
    // A later launch asked for these items to be opened (possibly none: just show the window).
    void openRequested(const QList<QUrl>& urls);

private:
    InstanceChannel(int lockDescriptor, QString socketPath);
    bool listen();
    void acceptPending();

    const int lockDescriptor_;
    const QString socketPath_;
    // Until it stops listening; then it is closed, and goes, on the closer's thread.
    std::unique_ptr<QLocalServer> server_;
    QThread* closer_ = nullptr;
};

} // namespace tarvo
