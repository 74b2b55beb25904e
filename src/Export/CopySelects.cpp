#include "Export/CopySelects.h"

#include "Export/CopyReceipt.h"
#include "Export/ExportCollisions.h"
#include "Export/ExportLog.h"
#include "Export/ExportTemporaries.h"
#include "Export/XmpExport.h"
#include "Export/XmpExportCopy.h"
#include "Localization/L10n.h"
#include "Scan/Scanner.h"
#include "Scan/ScannerSupportedFormats.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace tarvo::CopySelects {

namespace {

using Entry = CopyReceipt::Entry;

struct CopyOutcome {
    Entry entry;
    bool copied = false;
    bool healed = false;
    bool skipped = false;
    std::optional<QString> error;
};

QStringList components(const QString& path)
{
    return path.split(u'/', Qt::SkipEmptyParts);
}

// The path with its links resolved and each existing part spelled as its folder stores it: a
// drive that ignores letter case finds "SHOOT" under the name "Shoot". What is not made yet stays
// as written.
QStringList resolvedComponents(const QString& path)
{
    QStringList parts = components(Scanner::canonicalPath(path));
    QString folder = QStringLiteral("/");
    const auto child = [&folder](const QString& name) -> QString {
        if (folder.endsWith(u'/'))
            return folder + name;
        return folder + u'/' + name;
    };
    for (QString& part : parts) {
        if (!QFileInfo::exists(child(part)))
            break;
        const QStringList stored = QDir(folder).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
        if (!stored.contains(part)) {
            const auto same = std::find_if(stored.begin(), stored.end(), [&part](const QString& name) {
                return name.compare(part, Qt::CaseInsensitive) == 0;
            });
            if (same != stored.end())
                part = *same;
        }
        folder = child(part);
    }
    return parts;
}

CopyOutcome copyOne(const Asset& asset, const QString& destination, const QSet<QString>& colliding)
{
    CopyOutcome outcome{{asset.filename, asset.url, std::nullopt, Entry::Status::failed, std::nullopt},
                        false,
                        false,
                        false,
                        std::nullopt};
    if (colliding.contains(QFileInfo(asset.url).fileName())) {
        outcome.entry.reason = QStringLiteral("duplicate filename within this selection — not copied");
        outcome.error =
            L10n::trf(QStringLiteral("%@: another selected frame has the same name — only one can land "
                                     "in a flat folder, so neither was copied (a keeper would be "
                                     "silently dropped). Copy into per-card subfolders, or rename, then "
                                     "retry."),
                      {asset.filename}, "Copy collision error");
        return outcome;
    }
    const RawAndSidecarCopyResult result = XmpExport::copyRawAndSidecar(asset, destination, false);
    const std::optional<QString> failure = ExportCollisions::copyFailureMessage(asset, result);
    using Kind = RawAndSidecarCopyResult::Kind;
    switch (result.kind) {
    case Kind::copied:
        outcome.entry.destination = result.rawDestination;
        if (!failure) {
            outcome.entry.status = Entry::Status::copied;
            outcome.copied = true;
            return outcome;
        }
        break;
    case Kind::sidecarHealed:
        outcome.entry.status = Entry::Status::healed;
        outcome.entry.destination = result.rawDestination;
        outcome.entry.reason = QStringLiteral("ratings file copied to ") + result.sidecarDestination;
        outcome.healed = true;
        return outcome;
    case Kind::skippedAlreadyPresent:
        outcome.entry.status = Entry::Status::skipped;
        outcome.entry.reason = QStringLiteral("already present at destination");
        outcome.skipped = true;
        return outcome;
    case Kind::sidecarHealFailed:
    case Kind::sidecarHealAmbiguous:
    case Kind::rawFailed:
        break;
    }
    outcome.entry.reason = failure;
    outcome.error = failure;
    return outcome;
}

} // namespace

bool destinationInsideShoot(const QString& destination, const std::optional<QString>& shootRoot)
{
    if (!shootRoot)
        return false;
    // Both as the file system resolves them: a link to the shoot or into it, a link in the
    // shoot's own path, or another spelling on a drive that ignores case leads into the same
    // folder as the shoot's plain path does.
    const QStringList d = resolvedComponents(destination);
    const QStringList r = resolvedComponents(*shootRoot);
    if (d.size() < r.size() || d.mid(0, r.size()) != r)
        return false;
    // The scanner never descends into Selects or Rejects, so copies there are not found again.
    const QSet<QString>& skipped = Scanner::skipDirs();
    return std::none_of(d.begin() + r.size(), d.end(), [&skipped](const QString& component) {
        return skipped.contains(component.toLower());
    });
}

CopySummary performCopySelects(const QList<Asset>& snapshot, const QString& destination, bool includeRejects,
                               const std::optional<QString>& shootRoot,
                               const std::optional<QString>& exportLogURL,
                               const ExportTasks::OnProgress& onProgress)
{
    QList<Asset> selected;
    for (const Asset& asset : snapshot)
        if (XmpExport::isSelect(asset) || (includeRejects && XmpExport::isReject(asset)))
            selected << asset;
    const std::int64_t total = selected.size();

    CopySummary summary;
    if (destinationInsideShoot(destination, shootRoot)) {
        // Copies there would come back as duplicate frames at the next scan, and into the shoot
        // folder itself nothing is copied at all while the receipt lands among the photos: the
        // copy is refused before anything is written.
        summary.errors << L10n::tr(
            QStringLiteral("Nothing was copied: the folder you chose is the shoot folder or a folder "
                           "inside it, where the copies would show up as duplicate frames the next "
                           "time you open the shoot. Choose a folder outside the shoot (or its "
                           "Selects or Rejects folder)."),
            "Copy destination refused");
        ExportLog::append(QStringLiteral("Copy Selects"), destination, summary.errors, {}, exportLogURL);
        return summary;
    }
    const QSet<QString> colliding = ExportCollisions::collidingCopyNames(selected);
    (void)XmpExport::createDirectories(destination); // a failure shows in each photo's own copy
    ExportTemporaries::removeStale(destination);     // what a killed earlier copy left there

    QList<Entry> entries;
    std::int64_t done = 0;
    const auto fold = [&](const CopyOutcome& outcome) {
        entries << outcome.entry;
        if (outcome.error)
            summary.errors << *outcome.error;
        summary.copied += outcome.copied;
        summary.healed += outcome.healed;
        summary.skipped += outcome.skipped;
        ++done;
        if (onProgress)
            onProgress(done, total);
    };
    const auto copy = [&](const Asset& asset) { return copyOne(asset, destination, colliding); };
    const int parallelism = XmpExport::copyParallelism();
    if (parallelism >= 2 && selected.size() >= 2) {
        const std::vector<Asset> items(selected.begin(), selected.end());
        ExportTasks::runBoundedConcurrent(items, parallelism, {}, copy, fold);
    } else {
        for (const Asset& asset : std::as_const(selected))
            fold(copy(asset));
    }

    QStringList roots;
    for (const Asset& asset : std::as_const(selected)) {
        const QString root = QFileInfo(asset.url).path();
        if (!roots.contains(root))
            roots << root;
    }
    std::sort(roots.begin(), roots.end());
    if (auto message = CopyReceipt::write(QDateTime::currentDateTimeUtc(), roots, destination, entries))
        summary.warnings << *message;

    ExportLog::append(QStringLiteral("Copy Selects"), destination, summary.errors + summary.warnings, {},
                      exportLogURL);
    return summary;
}

} // namespace tarvo::CopySelects
