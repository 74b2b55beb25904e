/*
 * Runs plain SQL on a catalogue file over read-only SQLite connections. The query functions share
 * no state: each opens a connection, runs one statement and closes the connection before
 * returning, and a failure on the way comes back as no value. CatalogueReader instead keeps its
 * connection, with a transaction open on it, and its pointer is non-null just as long as that
 * transaction is held.
 */
#include "support/CatalogueReads.h"

#include <QFile>

#include <sqlite3.h>

namespace tarvo::test {

namespace {

// A connection of its own that reads `database`, waiting up to a second for a writer; none when
// it cannot be opened.
sqlite3* openForReading(const QString& database)
{
    sqlite3* connection = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(database).constData(), &connection, SQLITE_OPEN_READONLY,
                        nullptr) != SQLITE_OK) {
        // SQLite usually hands back a connection even when opening fails, and it must still be
        // closed; closing a null one does nothing.
        sqlite3_close(connection);
        return nullptr;
    }
    sqlite3_busy_timeout(connection, 1000);
    return connection;
}

} // namespace

std::optional<qint64> catalogueNumber(const QString& database, const QByteArray& sql)
{
    sqlite3* connection = openForReading(database);
    if (!connection)
        return std::nullopt;
    std::optional<qint64> value;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection, sql.constData(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        value = sqlite3_column_int64(statement, 0);
    // The statement goes before the connection, since sqlite3_close() refuses to close while a
    // statement is left. Finalizing the null statement of a failed prepare is harmless.
    sqlite3_finalize(statement);
    sqlite3_close(connection);
    return value;
}

std::optional<QList<QStringList>> catalogueRows(const QString& database, const QByteArray& sql)
{
    sqlite3* connection = openForReading(database);
    if (!connection)
        return std::nullopt;
    std::optional<QList<QStringList>> rows;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection, sql.constData(), -1, &statement, nullptr) == SQLITE_OK) {
        // From here on an empty list means that the query ran and matched nothing, as opposed to
        // no value for a query that could not run.
        rows.emplace();
        int step;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            QStringList row;
            for (int column = 0; column < sqlite3_column_count(statement); ++column)
                row << QString::fromUtf8(
                    reinterpret_cast<const char*>(sqlite3_column_text(statement, column)));
            rows->append(row);
        }
        // A step that ends in anything but SQLITE_DONE, such as a busy or damaged catalogue,
        // discards the rows read so far, so a partial result is never taken for a whole one.
        if (step != SQLITE_DONE)
            rows.reset();
    }
    sqlite3_finalize(statement);
    sqlite3_close(connection);
    return rows;
}

std::optional<QString> integrityOf(const QString& database)
{
    sqlite3* connection = nullptr;
    std::optional<QString> result;
    if (sqlite3_open_v2(QFile::encodeName(database).constData(), &connection, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(connection, "PRAGMA integrity_check;", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            result = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
    }
    sqlite3_close(connection);
    return result;
}

CatalogueReader::CatalogueReader(const QString& database)
{
    // BEGIN alone takes no lock in SQLite; it is the SELECT that starts the read and fixes the
    // snapshot.
    if (sqlite3_open_v2(QFile::encodeName(database).constData(), &connection_, SQLITE_OPEN_READONLY,
                        nullptr) != SQLITE_OK ||
        sqlite3_exec(connection_, "BEGIN; SELECT COUNT(*) FROM assets;", nullptr, nullptr, nullptr) !=
            SQLITE_OK) {
        sqlite3_close(connection_);
        connection_ = nullptr;
    }
}

CatalogueReader::~CatalogueReader()
{
    release();
}

// A second call finds a null connection and does nothing, so the destructor can follow an explicit
// release().
void CatalogueReader::release()
{
    if (!connection_)
        return;
    sqlite3_exec(connection_, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(connection_);
    connection_ = nullptr;
}

} // namespace tarvo::test
