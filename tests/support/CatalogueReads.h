#pragma once
// The catalogue read through a connection of its own, as another program reads it: nothing of
// the application's catalogue code is used. For tests that link SQLite.

#include <QByteArray>
#include <QString>

#include <optional>

namespace tarvo::test {

// One number from the catalogue (the first column of the first row); none when it cannot be read
// yet.
std::optional<qint64> catalogueNumber(const QString& database, const QByteArray& sql);

// SQLite's integrity check of the catalogue ("ok" when whole); none when it cannot be read.
std::optional<QString> integrityOf(const QString& database);

} // namespace tarvo::test
