#pragma once
// Helpers shared by the sidecar tests.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarvo::test {

QByteArray readBytes(const QString& path);

// exiftool's path, or nothing when it is not installed.
std::optional<QString> exiftoolPath();

// exiftool's reading of the file's XMP, tag names grouped by namespace ("XMP-dc:Subject"),
// structures kept as such; an empty object when it could not run.
QJsonObject exiftoolXmp(const QString& path);

} // namespace tarvo::test
