/*
 * Builds a Markdown receipt from the entries of a copy run and saves it in the destination folder.
 * The write function makes the folder, has render produce the whole text in memory, and then
 * commits it through a temporary file. Rendering sorts a copy of the entries, turns each into a
 * line and counts the statuses for the summary.
 */
#include "Export/CopyReceipt.h"

#include "Export/XmpExportCopy.h"

#include <QCollator>
#include <QDir>
#include <QSaveFile>

#include <algorithm>
#include <array>

namespace tarvo::CopyReceipt {

namespace {

QString defaultReason(Entry::Status status)
{
    switch (status) {
    case Entry::Status::copied:
        return {};
    case Entry::Status::healed:
        return QStringLiteral("ratings file copied beside an earlier RAW copy");
    case Entry::Status::skipped:
        return QStringLiteral("already present at destination");
    case Entry::Status::failed:
        return QStringLiteral("unknown error");
    }
    return {};
}

QString entryLine(const Entry& entry)
{
    // Padding to 10 characters aligns the file names: "- COPIED" has 8 and gets two spaces, "-
    // SKIPPED" has 9 and gets one.
    QString line = QString(QStringLiteral("- ") + rawValue(entry.status)).leftJustified(10, u' ') +
                   entry.filename + QStringLiteral(": ") + entry.source;
    // For a copied entry without a reason this is an empty pair of brackets, which does no harm
    // because that case prints only the arrow.
    const QString reason = QStringLiteral(" (") + entry.reason.value_or(defaultReason(entry.status)) + u')';
    const QString arrow = QStringLiteral(" -> ") + entry.destination.value_or(QStringLiteral("?"));
    switch (entry.status) {
    case Entry::Status::copied:
        return line + arrow;
    case Entry::Status::healed:
        return line + arrow + reason;
    case Entry::Status::skipped:
    case Entry::Status::failed:
        // No arrow here, even when a failed entry carries a destination.
        return line + reason;
    }
    return line;
}

} // namespace

QString rawValue(Entry::Status status)
{
    switch (status) {
    case Entry::Status::copied:
        return QStringLiteral("COPIED");
    case Entry::Status::healed:
        return QStringLiteral("HEALED");
    case Entry::Status::skipped:
        return QStringLiteral("SKIPPED");
    case Entry::Status::failed:
        return QStringLiteral("FAILED");
    }
    return {};
}

std::optional<Entry::Status> statusFromRaw(const QString& raw)
{
    // Searches by way of rawValue, so the two directions cannot disagree. The match is exact:
    // "copied" in lower case gives nothing. A new status has to join this list to be recognised.
    for (const auto status :
         {Entry::Status::copied, Entry::Status::healed, Entry::Status::skipped, Entry::Status::failed}) {
        if (rawValue(status) == raw)
            return status;
    }
    return std::nullopt;
}

QString render(const QDateTime& generatedAt, const QStringList& sourceRoots, const QString& destination,
               const QList<Entry>& entries)
{
    QStringList lines{QStringLiteral("# Quaro Select Copy Receipt"), QString(),
                      QStringLiteral("- Generated: ") + generatedAt.toUTC().toString(Qt::ISODate),
                      QStringLiteral("- Destination: ") + destination};
    if (sourceRoots.isEmpty())
        lines << QStringLiteral("- Source: (unknown)");
    else
        lines << QStringLiteral("- Source root") +
                     (sourceRoots.size() >= 2 ? QStringLiteral("s") : QString()) + QStringLiteral(": ") +
                     sourceRoots.join(QStringLiteral(", "));
    lines << QString() << QStringLiteral("## Files") << QString();

    // The order a file browser shows: ignoring case, runs of digits by their value. The C locale
    // collates by code points only, so it sorts as English does.
    const QLocale locale =
        QLocale().language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : QLocale();
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // With both settings "IMG_2" comes before "img_10", since 2 is less than 10 and case is
    // ignored.
    collator.setNumericMode(true);
    QList<Entry> sorted = entries;
    // Names that compare equal, such as the same name from two cards, keep the order in which the
    // run reported them.
    std::stable_sort(sorted.begin(), sorted.end(), [&collator](const Entry& a, const Entry& b) {
        return collator.compare(a.filename, b.filename) < 0;
    });
    // Indexed by the numeric value of Status, so the enum's order must match the summary's
    // arguments: copied 0, healed 1, skipped 2, failed 3. A fifth status would need a larger
    // array.
    std::array<qsizetype, 4> counts{};
    for (const Entry& entry : std::as_const(sorted)) {
        lines << entryLine(entry);
        ++counts[static_cast<size_t>(entry.status)];
    }
    if (sorted.isEmpty())
        lines << QStringLiteral("(no files matched this run)");

    lines << QString() << QStringLiteral("## Summary") << QString();
    lines << QStringLiteral("Total: %1 \u2014 %2 copied, %3 healed, %4 skipped, %5 failed")
                 .arg(sorted.size())
                 .arg(counts[0])
                 .arg(counts[1])
                 .arg(counts[2])
                 .arg(counts[3]);
    // The empty last element makes the join end the text with a line feed.
    lines << QString();
    return lines.join(u'\n');
}

std::optional<QString> write(const QDateTime& generatedAt, const QStringList& sourceRoots,
                             const QString& destination, const QList<Entry>& entries)
{
    // The cleaned path serves the file, the receipt's Destination line and the error messages
    // alike; "/out/a/../" becomes "/out".
    const QString folder = QDir::cleanPath(destination);
    const auto failure = [&folder](const QString& description) -> QString {
        return QStringLiteral("Copy receipt could not be written to ") + folder + QStringLiteral(": ") +
               description;
    };
    if (auto error = XmpExport::createDirectories(folder))
        return failure(*error);
    QSaveFile file(QDir(folder).filePath(filename()));
    if (!file.open(QIODevice::WriteOnly))
        return failure(file.errorString());
    // The result needs no check here: QSaveFile remembers a failed write and commit then returns
    // false.
    file.write(render(generatedAt, sourceRoots, folder, entries).toUtf8());
    // Until this succeeds an earlier receipt stays untouched; on failure the temporary file is
    // discarded.
    if (!file.commit())
        return failure(file.errorString());
    return std::nullopt;
}

} // namespace tarvo::CopyReceipt
