#pragma once
// A small HTTPS server on 127.0.0.1 with the test certificate, serving fixed answers by path,
// and a clear-text listener that only counts who reaches it: the engine must never do so.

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
    };

    TestUpdateServer();
    bool listening() const { return m_server.isListening(); }
    QUrl url(const QString& pathAndQuery) const;
    void route(const QString& path, Response response) { m_routes.insert(path, std::move(response)); }
    // Every request's target (path and query) in arrival order.
    const QStringList& requests() const { return m_requests; }

    // What a client needs to trust this server: the system's store plus the test CA.
    static QSslConfiguration clientConfiguration();

private:
    void serve(QTcpSocket* socket);

    QSslServer m_server;
    QHash<QString, Response> m_routes;
    QStringList m_requests;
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
