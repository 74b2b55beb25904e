#pragma once
// What the update package takes from the application it is built into to read and fill its own
// texts: the reader of "Localizable.strings" tables and the printf-style formatter, so that the
// package's tables are read exactly as the application reads its own. The application gives its
// implementation once, before the package's first text is asked for.

#include <QByteArray>
#include <QHash>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <optional>

namespace quaro {

class QuaroUpdateTextServices {
public:
    virtual ~QuaroUpdateTextServices() = default;

    // The key-to-text mapping of a table's bytes; nothing when the bytes are not such a table.
    virtual std::optional<QHash<QString, QString>> parseStringsTable(const QByteArray& bytes) const = 0;
    // `format` with its placeholders ("%@", "%1$@" …) replaced by the texts in `args`, written the
    // locale's way; nothing when a placeholder is not understood or does not fit.
    virtual std::optional<QString> format(const QString& format, const QStringList& args,
                                          const QLocale& locale) const = 0;
};

} // namespace quaro
