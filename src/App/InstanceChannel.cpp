#include "App/InstanceChannel.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarvo {
namespace {

// A request is one line of JSON; anything longer is not a launch's folder list.
constexpr qint64 maxRequestBytes = 1 << 20;
const QByteArray acknowledgement = QByteArrayLiteral("ok\n");

QByteArray encodeRequest(const QList<QUrl>& urls)
{
    QJsonArray items;
    for (const QUrl& url : urls)
        items.append(url.toString(QUrl::FullyEncoded));
    return QJsonDocument(QJsonObject{{QStringLiteral("open"), items}}).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<QList<QUrl>> decodeRequest(const QByteArray& line)
{
    const QJsonDocument document = QJsonDocument::fromJson(line);
    if (!document.isObject() || !document.object().value(QStringLiteral("open")).isArray())
        return std::nullopt;
    QList<QUrl> urls;
    for (const QJsonValue& item : document.object().value(QStringLiteral("open")).toArray()) {
        if (!item.isString())
            return std::nullopt;
        urls.append(QUrl(item.toString(), QUrl::StrictMode));
    }
    return urls;
}

bool peerIsThisUser(const QLocalSocket& socket)
{
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials,
                     &length) != 0)
        return false;
    return credentials.uid == ::getuid();
}

enum class HandOff {
    acknowledged, // the running instance took the request
    nobody,       // nobody listens, or the listener went away unanswered: it may be quitting
    timedOut,     // a listener took the request but did not answer in time
};

// Hands the request to the instance listening on the socket, once.
HandOff handOffOnce(const QString& socketPath, const QList<QUrl>& urls, const QDeadlineTimer& deadline)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1))))
        return deadline.hasExpired() ? HandOff::timedOut : HandOff::nobody;
    socket.write(encodeRequest(urls));
    while (socket.bytesToWrite() > 0 &&
           socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
        ;
    QByteArray reply;
    while (!reply.contains('\n') && socket.state() == QLocalSocket::ConnectedState &&
           socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
        reply += socket.readAll();
    reply += socket.readAll();
    if (reply.startsWith(acknowledgement))
        return HandOff::acknowledged;
    return deadline.hasExpired() ? HandOff::timedOut : HandOff::nobody;
}

} // namespace

InstanceChannel::Claim InstanceChannel::claim(const TarvoStatePaths& paths, const QList<QUrl>& urls,
                                              int timeoutMs)
{
    const QByteArray root = QFile::encodeName(paths.root());
    const int descriptor = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return {Role::alone, nullptr,
                QStringLiteral("Could not open the state folder: ") +
                    QString::fromLocal8Bit(strerror(errno))};

    // Whoever holds the lock either listens (and takes the folders) or is ending (and lets the
    // lock go with its process); asked in turn until one of them happens.
    const QDeadlineTimer deadline(timeoutMs);
    while (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        if (code != EWOULDBLOCK) {
            ::close(descriptor);
            return {Role::alone, nullptr,
                    QStringLiteral("Could not lock the state folder: ") +
                        QString::fromLocal8Bit(strerror(code))};
        }
        const HandOff handOff = handOffOnce(paths.instanceSocketURL(), urls, deadline);
        if (handOff == HandOff::acknowledged) {
            ::close(descriptor);
            return {Role::handedOff, nullptr, {}};
        }
        if (handOff == HandOff::timedOut || deadline.hasExpired()) {
            ::close(descriptor);
            return {Role::failed, nullptr,
                    QStringLiteral("Quaro Select is already running but did not answer.")};
        }
        // Not listening yet, or no longer: ask again shortly.
        QThread::msleep(50);
    }

    std::unique_ptr<InstanceChannel> channel(new InstanceChannel(descriptor, paths.instanceSocketURL()));
    if (!channel->listen()) {
        const QString error =
            QStringLiteral("Could not listen on the instance socket: ") + channel->server_->errorString();
        return {Role::alone, std::move(channel), error};
    }
    return {Role::primary, std::move(channel), {}};
}

InstanceChannel::InstanceChannel(int lockDescriptor, QString socketPath)
    : lockDescriptor_(lockDescriptor), socketPath_(std::move(socketPath)),
      server_(std::make_unique<QLocalServer>())
{
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_.get(), &QLocalServer::newConnection, this, &InstanceChannel::acceptPending);
}

InstanceChannel::~InstanceChannel()
{
    stopListening();
    waitUntilStopped(std::chrono::steady_clock::now() + std::chrono::milliseconds(500));
    ::close(lockDescriptor_); // releases the lock last, once the socket is gone
}

void InstanceChannel::stopListening()
{
    if (!server_ || !server_->isListening())
        return;
    // Closing the server removes its socket file: on a thread of its own, which takes the server
    // along and deletes it there, so that a state folder whose disk does not answer holds nobody
    // up. The listening socket is closed before the file is removed; a thread still waiting for the
    // disk ends with the process.
    disconnect(server_.get(), nullptr, this, nullptr);
    QLocalServer* server = server_.release();
    // A launch whose request was not answered yet finds nobody and waits for the lock instead.
    for (QLocalSocket* socket : server->findChildren<QLocalSocket*>(Qt::FindDirectChildrenOnly)) {
        socket->abort();
        delete socket;
    }
    closer_ = QThread::create([server, path = socketPath_] {
        server->close();
        delete server;
        QLocalServer::removeServer(path);
    });
    closer_->setObjectName(QStringLiteral("instance-close"));
    server->moveToThread(closer_);
    closer_->start();
}

bool InstanceChannel::waitUntilStopped(std::chrono::steady_clock::time_point deadline)
{
    if (!closer_)
        return true;
    if (!closer_->wait(QDeadlineTimer(deadline)))
        return false; // left running, it ends with the process
    delete std::exchange(closer_, nullptr);
    return true;
}

bool InstanceChannel::listen()
{
    // Holding the lock means any socket left there belongs to an instance that has ended.
    QLocalServer::removeServer(socketPath_);
    return server_->listen(socketPath_);
}

void InstanceChannel::acceptPending()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (!peerIsThisUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() > maxRequestBytes) {
                socket->abort();
                socket->deleteLater();
                return;
            }
            if (!socket->canReadLine())
                return;
            const std::optional<QList<QUrl>> urls = decodeRequest(socket->readLine(maxRequestBytes));
            if (!urls) {
                socket->abort();
                socket->deleteLater();
                return;
            }
            socket->write(acknowledgement);
            socket->disconnectFromServer();
            Q_EMIT openRequested(*urls);
        });
    }
}

} // namespace tarvo
