/*
 * Formats a run's errors and warnings as one text entry and adds it to a log file that starts over
 * once it has grown too large.
 */
#include "Export/ExportLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tarvo::ExportLog {

QString entry(const QString& kind, const QString& context, const QStringList& lines,
              const QStringList& warnings, const QDateTime& now)
{
    QString text = QStringLiteral("\u2500\u2500 ") + now.toUTC().toString(Qt::ISODate) +
                   QStringLiteral("  ") + kind + u'\n' + QStringLiteral("   ") + context + u'\n';
    for (const QString& line : lines)
        text += QStringLiteral("   \u2717 ") + line + u'\n';
    if (!warnings.isEmpty()) {
        text += QStringLiteral("   warnings:\n");
        for (const QString& warning : warnings)
            text += QStringLiteral("   ! ") + warning + u'\n';
    }
    return text;
}

void append(const QString& kind, const QString& context, const QStringList& lines,
            const QStringList& warnings, const std::optional<QString>& logPath)
{
    if ((lines.isEmpty() && warnings.isEmpty()) || !logPath)
        return;
    QDir().mkpath(QFileInfo(*logPath).absolutePath());
    const QByteArray bytes = entry(kind, context, lines, warnings, QDateTime::currentDateTimeUtc()).toUtf8();

    const QFileInfo existing(*logPath);
    // The size is checked before writing, so a file of exactly 262144 bytes still takes a whole
    // entry and ends above the limit; the next call with something to log then removes it.
    if (existing.exists() && existing.size() > rolloverBytes)
        QFile::remove(*logPath);

    QFile file(*logPath);
    // Append keeps the earlier entries, which WriteOnly alone would truncate. After a rollover the
    // file is gone, so control passes to the fresh one below.
    if (file.exists() && file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        file.write(bytes);
        file.close();
        return;
    }
    QFile fresh(*logPath);
    if (fresh.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fresh.write(bytes);
}

} // namespace tarvo::ExportLog
