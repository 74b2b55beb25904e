// tarvo-dev open DIR --db FILE: scans the folder and merges it into the catalogue by path
// (identity mode off), then prints the merged photos and what the merge wrote.
//   --rate ID=N        write rating N for a photo after the merge (label and pick kept)
//   --resume ID        store ID as the folder's resume point; --clear-resume clears it
//   --recents          list the recent folders, newest first
#include "DevCommand.h"

#include "Scan/ScanMergeService.h"
#include "Store/Database.h"

#include <QTextStream>

namespace {

QString flagText(const std::optional<bool>& value)
{
    return value ? (*value ? QStringLiteral("1") : QStringLiteral("0")) : QStringLiteral("-");
}

// Reads all options first, then merges, rates, sets the resume point and lists, in that order
// whatever the order on the command line. A failed catalogue write or read of the recent folders
// ends it with 1.
int runOpen(const QStringList& arguments)
{
    using namespace tarvo;
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList args = arguments;
    QString folder, dbPath;
    // Holds a single pair, so the last of several --rate options wins.
    std::optional<std::pair<QString, std::int64_t>> rate;
    // The outer optional says whether an option was given, the inner one what to store: unset
    // leaves the resume point alone, set but empty clears it, and set with an ID stores that.
    std::optional<std::optional<QString>> resume;
    bool listRecents = false;
    while (!args.isEmpty()) {
        const QString arg = args.takeFirst();
        if (arg == QLatin1String("--db") && !args.isEmpty()) {
            dbPath = args.takeFirst();
        } else if (arg == QLatin1String("--rate") && !args.isEmpty()) {
            const QStringList parts = args.takeFirst().split(QLatin1Char('='));
            // Exactly two parts are needed: "abc=3" rates abc with 3, while "abc", "a=b=3" and
            // "abc=x" are refused.
            bool ok = parts.size() == 2;
            const std::int64_t value = ok ? parts[1].toLongLong(&ok) : 0;
            if (!ok) {
                err << "--rate expects ID=N\n";
                return 2;
            }
            rate = std::pair{parts[0], value};
        } else if (arg == QLatin1String("--resume") && !args.isEmpty()) {
            resume = std::optional<QString>(args.takeFirst());
        } else if (arg == QLatin1String("--clear-resume")) {
            resume = std::optional<QString>();
        } else if (arg == QLatin1String("--recents")) {
            listRecents = true;
        } else if (folder.isEmpty() && !arg.startsWith(QLatin1String("--"))) {
            folder = arg;
        } else {
            // An unknown option, one without its value, or a second folder ends here. Clearing the
            // folder makes the check below print the usage, even if a valid folder came earlier.
            folder.clear();
            break;
        }
    }
    if (folder.isEmpty() || dbPath.isEmpty()) {
        err << "usage: tarvo-dev open DIR --db FILE [--rate ID=N] [--resume ID | --clear-resume] "
               "[--recents]\n";
        return 2;
    }

    auto db = Database::open(dbPath);
    if (!db) {
        err << db.error().what() << '\n';
        return 1;
    }
    // Replaces any value from the caller's environment, and stands before the scan so that the
    // merge runs with it.
    qputenv("TARVO_IDENTITY_MODE", "off");
    const auto result = ScanMergeService().scanAndUpsert(folder, db->get(), true);
    // Returns before scanned is dereferenced below.
    if (result.isDiscarded()) {
        err << "nothing to publish: the folder could not be scanned\n";
        return 1;
    }
    // The flags come in the order preview, thumb, grid, which differs from the order the index
    // command prints.
    for (const Asset& a : *result.scanned)
        out << a.id << '\t' << rawValue(a.status) << "\trating " << a.rating << "\tlabel "
            << (a.label ? rawValue(*a.label) : QStringLiteral("-")) << "\tpick " << rawValue(a.pick)
            << "\tphash " << a.phash.value_or(QStringLiteral("-")) << "\tflags " << flagText(a.hasPreview)
            << flagText(a.hasThumb) << flagText(a.hasGrid) << '\t' << a.url << '\n';
    out << "rows written: " << (*db)->lastUpsertWriteCount() << '\n';
    for (const QString& path : result.identifierConflicts)
        out << "quarantined (identifier held by another row): " << path << '\n';
    // A merge error does not stop the command: the rating and resume options are still carried
    // out, and the error decides the status at the end.
    if (result.mergeError)
        out << "merge failed: " << result.mergeError->what() << '\n';

    if (rate) {
        // setCulling takes rating, label and pick together, so the photo's present label and pick
        // are looked up in the scan and handed back with the new rating.
        std::optional<LabelColor> label;
        Pick pick = Pick::none;
        for (const Asset& a : *result.scanned)
            if (a.id == rate->first) {
                label = a.label;
                pick = a.pick;
            }
        if (auto written = (*db)->setCulling(rate->first, rate->second, label, pick, true); !written) {
            err << written.error().what() << '\n';
            return 1;
        }
        // Shows the rating as normalizeRating returns it, which need not be the number typed.
        out << "rated " << rate->first << ' ' << Asset::normalizeRating(rate->second) << '\n';
    }
    if (resume) {
        // *resume is the inner optional, so --clear-resume passes an empty one through the same
        // call.
        if (auto written = (*db)->setLastAsset(folder, *resume); !written) {
            err << written.error().what() << '\n';
            return 1;
        }
    }
    // Read back from the catalogue after any change, and printed even when no resume option was
    // given. A failed read and a folder without a resume point both show "-".
    const auto point = (*db)->lastAsset(folder);
    out << "resume point: " << (point && *point ? **point : QStringLiteral("-")) << '\n';
    if (listRecents) {
        // Comes after the merge and the resume point, so the list reflects what this run has
        // written; at most 20 folders are asked for.
        const auto folders = (*db)->recentFolders(20);
        if (!folders) {
            err << folders.error().what() << '\n';
            return 1;
        }
        for (const RecentFolder& f : *folders)
            out << "recent\t" << f.url << '\t'
                << (f.assetCount ? QString::number(*f.assetCount) : QStringLiteral("-")) << " photos\t"
                << QString::number(f.lastOpened, 'f', 3) << '\n';
    }
    return result.mergeError ? 1 : 0;
}

} // namespace

// This usage text and the one in runOpen are written separately and have to be changed together.
TARVO_DEV_COMMAND("open", "DIR --db FILE [--rate ID=N] [--resume ID | --clear-resume] [--recents]", runOpen);
