/*
 * Converts application values into the texts the assistant tools send: JSON, dates and folder
 * paths.
 */
#include "MCP/TarvoMCPJSON.h"

#include <QDateTime>
#include <QUrl>

#include <cmath>

namespace tarvo::TarvoMCPJSON {

std::string encode(const Record& value)
{
    const std::string compact = value.dump();
    // A solidus can only stand inside a string in JSON text, so escaping every one is exact.
    std::string text;
    text.reserve(compact.size() + 8);
    for (const char c : compact) {
        // a/b becomes a\/b, which a JSON reader turns back into a/b.
        if (c == '/')
            text += '\\';
        text += c;
    }
    return text;
}

std::string encodeString(const QString& value)
{
    return encode(Record(value.toStdString()));
}

std::string isoDate(double secondsSince1970)
{
    // Floor, not a plain cast, which rounds towards zero: -0.5 gives -1, the second before 1970,
    // instead of 0.
    const auto whole = static_cast<qint64>(std::floor(secondsSince1970));
    return QDateTime::fromSecsSinceEpoch(whole, Qt::UTC).toString(Qt::ISODate).toStdString();
}

std::string folderPath(const QString& folder)
{
    QString path = folder;
    if (path.startsWith(QLatin1String("file:")))
        path = QUrl(path).toLocalFile();
    // Stops at one character, so the root stays "/"; /a/b// becomes /a/b.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path.toStdString();
}

} // namespace tarvo::TarvoMCPJSON
