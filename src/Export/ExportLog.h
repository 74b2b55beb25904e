#pragma once
// The export error log: every run that had errors or warnings appends one entry, so what went wrong
// survives the sheet being closed. Advisory: failing to write it never affects the run.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarvo::ExportLog {

// Past this size the log is deleted before the next entry, which then starts it afresh.
inline constexpr qint64 rolloverBytes = 262144;

// One entry: "── <time>  <kind>", the context, a "✗" line per error and, when there are warnings,
// "warnings:" and a "!" line per each. Nothing is written when both lists are empty or there is
// no log path. Every failure is swallowed.
void append(const QString& kind, const QString& context, const QStringList& lines,
            const QStringList& warnings, const std::optional<QString>& logPath);

// The entry text as `append` writes it, for the moment `now`.
QString entry(const QString& kind, const QString& context, const QStringList& lines,
              const QStringList& warnings, const QDateTime& now);

} // namespace tarvo::ExportLog
