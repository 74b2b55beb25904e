#pragma once
// Small helpers shared by every test program.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <functional>

namespace tarvo::test {

// Processes events until `done` answers true or the deadline passes; returns `done()`.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

// Writes `bytes` to `path`, creating parent folders; returns false on failure.
bool writeFile(const QString& path, const QByteArray& bytes);

// Sets a file's modification time to `seconds` + `nanoseconds` since 1970.
bool setMtime(const QString& path, qint64 seconds, long nanoseconds = 0);

// Path of a file in the shared camera samples.
QString cameraSample(const QString& name);

// Path of a file in tests/fixtures.
QString fixture(const QString& name);

// The rows of a live probe's CSV file without their time column ("name,id,detail"); none when
// the file cannot be read.
QList<QByteArray> liveCSVRows(const QString& path);

} // namespace tarvo::test
