/*
 * Answers HTTPS requests on the loopback address from a table of routes, and provides two plain
 * TCP listeners for clients that should get no answer. A connection reaches serve() once its
 * handshake is done; serve() collects the request head, records the target, looks up the path and
 * streams the body in parts. All three servers listen from their constructor on a port the system
 * picks, so url() is the way to learn the address. Everything runs on signals, so the owning
 * thread needs a running event loop.
 */
#include "TestUpdateServer.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

namespace quaro::test {

namespace {

// An unreadable file gives empty bytes and no error, so a missing fixture leads to a null
// certificate or key and shows up later as a failed handshake.
QByteArray readFixture(const QString& name)
{
    QFile file(tarvo::test::fixture(QStringLiteral("update/") + name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

} // namespace

TestUpdateServer::TestUpdateServer()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(readFixture(QStringLiteral("server.pem"))));
    // The algorithm must match the key file: a key of another kind would be read as null.
    configuration.setPrivateKey(QSslKey(readFixture(QStringLiteral("server.key")), QSsl::Ec));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone); // clients show no certificate
    m_server.setSslConfiguration(configuration);
    // QSslServer emits this signal once the connection is encrypted, whereas newConnection comes
    // at accept, before the handshake. The loop empties the queue because several connections may
    // be waiting.
    connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection())
            serve(socket);
    });
    m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl TestUpdateServer::url(const QString& pathAndQuery) const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(pathAndQuery));
}

QSslConfiguration TestUpdateServer::clientConfiguration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Adds to the default authorities instead of replacing them.
    configuration.addCaCertificates(QSslCertificate::fromData(readFixture(QStringLiteral("test-ca.pem"))));
    return configuration;
}

void TestUpdateServer::serve(QTcpSocket* socket)
{
    // Shared with the handler because a request head may arrive in several pieces, each with its
    // own readyRead.
    auto buffer = std::make_shared<QByteArray>();
    auto answered = std::make_shared<bool>(false); // one request per connection
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer, answered] {
        buffer->append(socket->readAll());
        // Nothing is answered before the blank line that ends the head. Bytes that arrive after
        // the answer began are collected but ignored.
        if (*answered || !buffer->contains("\r\n\r\n"))
            return;
        *answered = true;
        const QList<QByteArray> requestLine = buffer->left(buffer->indexOf("\r\n")).split(' ');
        // "GET /feed?app=x HTTP/1.1" splits into three parts and the middle one is the target. A
        // malformed line gives an empty target, which is still recorded.
        const QString target = requestLine.size() >= 2 ? QString::fromLatin1(requestLine[1]) : QString();
        m_requests.append(target);
        const QString path = QUrl(target).path();
        // The query plays no part in the lookup: /feed?app=x is answered by the route for /feed.
        // An unknown path gets a 404.
        const Response response = m_routes.value(path, Response{404, "not here", {}});
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) +
                          "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
        // The announced length covers all repeats: a body of 1000 bytes sent 3 times announces
        // 3000.
        if (response.announceLength)
            head += "Content-Length: " + QByteArray::number(response.body.size() * response.repeat) + "\r\n";
        if (!response.location.isEmpty())
            head += "Location: " + response.location + "\r\n";
        socket->write(head + "\r\n");
        // The next part goes once the connection has taken the last one, until all are sent or the
        // client is gone.
        auto* secure = static_cast<QSslSocket*>(socket);
        auto parts = std::make_shared<int>(response.repeat);
        // Does nothing while plain or encrypted bytes are still queued, so at most one part is in
        // memory per connection. With repeat 2 the calls that get through write, write and then
        // disconnect; with repeat 0 only the head is sent.
        auto more = [this, secure, response, path, parts] {
            if (secure->state() != QAbstractSocket::ConnectedState || secure->bytesToWrite() > 0 ||
                secure->encryptedBytesToWrite() > 0)
                return;
            if (*parts == 0) {
                secure->disconnectFromHost();
                return;
            }
            --*parts;
            secure->write(response.body);
            m_sent[path] += response.body.size();
        };
        // Connected before the first call, so that no progress is missed. While the head is still
        // queued that call returns at once, and the signal carries on from there.
        connect(secure, &QSslSocket::encryptedBytesWritten, secure, more);
        more();
    });
}

// Accepts at the TCP level and never reads or writes, so a client's TLS handshake stays unanswered
// until the client gives up. The open count falls only when a connection ends.
SilentServer::SilentServer()
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            ++m_connections;
            ++m_open;
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                --m_open;
                socket->deleteLater();
            });
        }
    });
    m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl SilentServer::url(const QString& pathAndQuery) const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(pathAndQuery));
}

ClearTextListener::ClearTextListener()
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            ++m_connections;
            // The bytes are counted and thrown away, so a test can tell a bare connection from one
            // that sent data.
            connect(socket, &QTcpSocket::readyRead, this,
                    [this, socket] { m_bytes += socket->readAll().size(); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl ClearTextListener::url(const QString& pathAndQuery) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(pathAndQuery));
}

} // namespace quaro::test
