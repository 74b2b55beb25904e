// tarvo-dev index DIR --db FILE --deriv-root ROOT: scans the folder into the catalogue, indexes
// every photo (derivatives under ROOT/<id>/, capture metadata, focus score, difference hash),
// then groups bursts into the catalogue. Prints the progress, one line per finished photo, and a
// summary with the worker ceiling, the bursts and the scenes.
#include "DevCommand.h"

#include "Indexer/Grouping.h"
#include "Indexer/Indexer.h"
#include "Scan/ScanMergeService.h"
#include "Store/CacheSizeAccounting.h"
#include "Store/Database.h"
#include "Store/DerivativeStore.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QHash>
#include <QTextStream>

namespace {

using namespace tarvo;

// Three states: "1" and "0" for a known answer, "-" when the photo carries none.
QString flag(const std::optional<bool>& value)
{
    return value ? (*value ? u"1"_qs : u"0"_qs) : u"-"_qs;
}

// Works in a fixed order: catalogue, scan, indexing, bursts, scenes. A failure in the catalogue,
// the scan or the storing of groups ends the run with 1, and a bad command line gives 2 before
// anything is opened.
int runIndex(const QStringList& args)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    QString folder, dbPath, derivRoot;
    bool understood = true;
    for (qsizetype i = 0; i < args.size() && understood; ++i) {
        // A repeated option replaces the earlier value. One without its value falls through to the
        // usage message, since the folder branch refuses names that begin with dashes.
        if (args[i] == u"--db" && i + 1 < args.size())
            dbPath = args[++i];
        else if (args[i] == u"--deriv-root" && i + 1 < args.size())
            derivRoot = args[++i];
        else if (folder.isEmpty() && !args[i].startsWith(u"--"))
            folder = args[i];
        else
            understood = false;
    }
    if (!understood || folder.isEmpty() || dbPath.isEmpty() || derivRoot.isEmpty()) {
        err << "usage: tarvo-dev index DIR --db FILE --deriv-root ROOT\n";
        return 2;
    }

    // Set ahead of the scan and the indexer, so that they start with ROOT already in place.
    DerivativeStore::configureCacheRoot(derivRoot);
    auto opened = Database::open(dbPath);
    if (!opened) {
        err << "catalogue: " << opened.error().what() << '\n';
        return 1;
    }
    const std::shared_ptr<Database> database = *opened;
    // The accounting gets its database first and then the clear epoch stored in it. If the
    // statistics can't be read, no epoch is adopted and the run goes on.
    CacheSizeAccounting::setDatabase(database);
    if (const auto stats = database->cacheManifestStats())
        CacheSizeAccounting::adoptEpoch(stats->clearEpoch);

    const auto merged = ScanMergeService().scanAndUpsert(folder, database.get(), true);
    // Passing this test is what allows scanned to be dereferenced below.
    if (merged.mergeError || !merged.scanned) {
        err << "scan: " << (merged.mergeError ? merged.mergeError->what() : u"nothing to index"_qs) << '\n';
        return 1;
    }
    const QList<Asset> photos = *merged.scanned;
    out << "workers " << Indexer::maxInFlight() << ", derivative root " << DerivativeStore::cacheRoot()
        << '\n';

    // Holds the last report for each photo by id. The callbacks below write to this and to out by
    // reference, so both must outlive the run.
    QHash<QString, Asset> finished;
    Indexer indexer(database);
    QFutureWatcher<void> watcher;
    QEventLoop loop;
    // Connected before setFuture, so that a run which ends quickly can't finish unheard.
    QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(indexer.index(
        photos,
        [&](const Asset& a) {
            finished.insert(a.id, a);
            out << rawValue(a.status) << '\t' << a.id << '\t' << a.filename << "\tfocus "
                << (a.focusScore ? QString::number(*a.focusScore, 'f', 1) : u"-"_qs) << "\tphash "
                << a.phash.value_or(u"-"_qs) << "\tpreview/grid/thumb " << flag(a.hasPreview)
                << flag(a.hasGrid) << flag(a.hasThumb) << (a.error ? u"\t" + *a.error : QString()) << '\n';
        },
        [&](const IndexProgress& p) { out << "progress " << p.indexed << '/' << p.total << '\n'; }));
    // A quit() sent before exec() has no effect, so entering the loop after the finished signal
    // would wait for ever.
    if (!watcher.isFinished())
        loop.exec();
    QCoreApplication::processEvents(); // reports posted just before the run ended

    QList<Asset> indexed;
    // Rebuilds the list in scan order, which the hash does not keep. A photo without a report goes
    // in as it was scanned.
    for (const Asset& a : photos)
        indexed.append(finished.value(a.id, a));
    const auto bursts =
        Grouping::groupBursts(indexed, Grouping::burstGapSeconds, Grouping::burstHammingThresh);
    QList<Database::GroupAssignment> assignments;
    qsizetype stacked = 0;
    for (const BurstGroup& burst : bursts) {
        // Single photos form groups too and are stored like the rest, but do not count as stacked:
        // bursts of 3, 1 and 2 frames give six assignments, three groups and two "of several
        // frames".
        stacked += burst.assetIDs.size() > 1 ? 1 : 0;
        for (const QString& id : burst.assetIDs)
            assignments.append({id, burst.id});
    }
    if (const auto stored = database->setGroups(assignments); !stored) {
        err << "groups: " << stored.error().what() << '\n';
        return 1;
    }
    // Scenes are counted for the summary and, unlike the bursts, not stored here.
    const auto scenes = Grouping::groupScenes(indexed, Grouping::sceneGapMinutes);
    qsizetype failed = 0;
    for (const Asset& a : indexed)
        failed += a.status == AssetStatus::error ? 1 : 0;
    out << indexed.size() << " photos, " << failed << " failed; " << bursts.size() << " burst groups ("
        << stacked << " of several frames); " << scenes.size() << " scenes\n";
    // Photos that failed show in their own lines and in the summary, but do not change the exit
    // status.
    return 0;
}

} // namespace

// The usage text is repeated in runIndex; keep the two alike.
TARVO_DEV_COMMAND("index", "DIR --db FILE --deriv-root ROOT", runIndex);
