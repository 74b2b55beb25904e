/*
 * Reads files back for the sidecar tests, either as raw bytes or as the XMP that exiftool reports,
 * which gives a second opinion beside the project's own reader. Failures come back as empty
 * values, so a caller must ask exiftoolPath to tell a missing tool from a file without XMP.
 */
#include "ExportTestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>

namespace tarvo::test {

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::optional<QString> exiftoolPath()
{
    const QString path = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

QJsonObject exiftoolXmp(const QString& path)
{
    const auto tool = exiftoolPath();
    if (!tool)
        return {};
    QProcess process;
    process.start(*tool, {QStringLiteral("-j"), QStringLiteral("-G1"), QStringLiteral("-struct"),
                          QStringLiteral("-XMP:All"), QStringLiteral("--"), path});
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {};
    const QJsonArray array = QJsonDocument::fromJson(process.readAllStandardOutput()).array();
    QJsonObject object = array.isEmpty() ? QJsonObject() : array.first().toObject();
    // exiftool adds the file's path under this key; without it the object holds XMP alone.
    object.remove(QStringLiteral("SourceFile"));
    return object;
}

} // namespace tarvo::test
