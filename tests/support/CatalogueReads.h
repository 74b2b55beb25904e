#pragma once
// The catalogue read through a connection of its own, as another program reads it: nothing of
// the application's catalogue code is used. For tests that link SQLite.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct sqlite3;

namespace tarvo::test {

// One number from the catalogue (the first column of the first row); none when it cannot be read
// yet.
std::optional<qint64> catalogueNumber(const QString& database, const QByteArray& sql);

// Every row of a query, each column as text (NULL as empty); none when it cannot be read yet.
std::optional<QList<QStringList>> catalogueRows(const QString& database, const QByteArray& sql);

// SQLite's integrity check of the catalogue ("ok" when whole); none when it cannot be read.
std::optional<QString> integrityOf(const QString& database);

// Another program inside a read transaction on the catalogue, as a sqlite3 shell left inside
// "BEGIN;" after a query holds one: from construction (once it has read) until release() or
// destruction. Its snapshot is the catalogue as it was when it began.
class CatalogueReader final {
public:
    explicit CatalogueReader(const QString& database);
    ~CatalogueReader();
    CatalogueReader(const CatalogueReader&) = delete;
    CatalogueReader& operator=(const CatalogueReader&) = delete;

    // Whether the read transaction is held.
    bool holding() const { return connection_ != nullptr; }
    void release();

private:
    sqlite3* connection_ = nullptr;
};

} // namespace tarvo::test
