#pragma once
// Reader for "Localizable.strings" tables: `"key" = "value";` pairs with /* */ and // comments.

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace tarvo {

namespace StringsTable {

// The key-to-text mapping of a table's bytes (UTF-8, or UTF-16 with a byte-order mark);
// nothing when the bytes are not such a table, so a damaged file never yields half a table.
std::optional<QHash<QString, QString>> parse(const QByteArray& bytes);

} // namespace StringsTable

} // namespace tarvo
