#pragma once
// The Markdown receipt a copy to a folder leaves in that folder: every file the run considered,
// what became of it and why, and the counts. It travels with the copies and reads without the
// application.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarvo::CopyReceipt {

inline QString filename()
{
    return QStringLiteral("Copy-Selects-Receipt.md");
}

struct Entry {
    enum class Status { copied, healed, skipped, failed };

    QString filename;
    QString source;                     // path of the source file
    std::optional<QString> destination; // path of the copy, when there is one
    Status status = Status::copied;
    std::optional<QString> reason; // absent: the status's default reason

    bool operator==(const Entry&) const = default;
};

// "COPIED", "HEALED", "SKIPPED", "FAILED"; statusFromRaw accepts exactly these.
QString rawValue(Entry::Status status);
std::optional<Entry::Status> statusFromRaw(const QString& raw);

// The receipt's text: header, the entries sorted by file name as a file browser shows them
// (stable), and the summary line; it ends with exactly one line feed.
QString render(const QDateTime& generatedAt, const QStringList& sourceRoots, const QString& destination,
               const QList<Entry>& entries);

// Writes the receipt into the folder (made when missing), replacing an earlier one atomically.
// Nothing on success, otherwise the message for the run's warnings.
std::optional<QString> write(const QDateTime& generatedAt, const QStringList& sourceRoots,
                             const QString& destination, const QList<Entry>& entries);

} // namespace tarvo::CopyReceipt
