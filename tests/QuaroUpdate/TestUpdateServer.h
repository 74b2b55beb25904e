#pragma once
// A small HTTPS server on 127.0.0.1 with the test certificate, serving fixed answers by path, a
// clear-text listener that only counts who reaches it (the engine must never do so), and a server
// that accepts connections and never answers.

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSslConfiguration>
#include <QSslServer>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>

namespace quaro::test {

class TestUpdateServer final : public QObject {
public:
    struct Response {
        int status = 200;
        QByteArray body;
        QByteArray location; // for redirects
        // The body is sent this many times over, each part once the last has left, so a long
        // answer streams instead of sitting in memory whole.
        int repeat = 1;
        bool announceLength = true; // else the end of the body is the end of the connection
    };

    TestUpdateServer();
    bool listening() const { return m_server.isListening(); }
    QUrl url(const QString& pathAndQuery) const;
    void route(const QString& path, Response response) { m_routes.insert(path, std::move(response)); }
    // Every request's target (path and query) in arrival order.
    const QStringList& requests() const { return m_requests; }
    // The bytes of body handed to the connection for a path so far.
    qint64 bodyBytesSent(const QString& path) const { return m_sent.value(path); }

    // What a client needs to trust this server: the system's store plus the test CA.
    static QSslConfiguration clientConfiguration();

private:
    void serve(QTcpSocket* socket);

    QSslServer m_server;
    QHash<QString, Response> m_routes;
    QStringList m_requests;
    QHash<QString, qint64> m_sent;
};

class SilentServer final : public QObject {
public:
    SilentServer();
    QUrl url(const QString& pathAndQuery) const; // an HTTPS address, though no handshake ever ends
    int connections() const { return m_connections; }
    // Connections the client has not closed yet.
    int open() const { return m_open; }

private:
    int m_connections = 0;
    int m_open = 0;
    QTcpServer m_server; // last: its connections may still report while it goes
};

class ClearTextListener final : public QObject {
public:
    ClearTextListener();
    QUrl url(const QString& pathAndQuery) const;
    int connections() const { return m_connections; }
    qint64 bytesReceived() const { return m_bytes; }

private:
    QTcpServer m_server;
    int m_connections = 0;
    qint64 m_bytes = 0;
};

} // namespace quaro::test
