// Upsert of a 20,000-photo scan into an empty catalogue, then the unchanged rescan of the same
// photos (two slice-wise reads, no transaction). Targets: under 1 s and under 150 ms.
#include "Store/Database.h"
#include "Store/IdentityTypes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace tarvo;

namespace {

// CPU time of this thread: less disturbed than wall time when the machine is busy.
double threadCpuMs()
{
    // This clock counts only the calling thread, so work that a call hands to another thread is
    // not included. A single reading means little; callers subtract two.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    constexpr int photos = 20'000;
    constexpr int runs = 5;
    QList<Asset> scan;
    scan.reserve(photos);
    for (int i = 0; i < photos; ++i) {
        Asset asset;
        // There are 200 photos to a folder: i = 0 gives 100/IMG_00000.NEF and i = 19,999 gives
        // 199/IMG_19999.NEF.
        asset.url = QStringLiteral("/Volumes/card/DCIM/%1/IMG_%2.NEF")
                        .arg(100 + i / 200)
                        .arg(i, 5, 10, QLatin1Char('0'));
        // The id is computed from the path, so url has to be set first, as it does for the file
        // name below.
        asset.id = IdentityCatalogID::pathIdentifier(asset.url);
        asset.filename = asset.url.section(QLatin1Char('/'), -1);
        asset.ext = QStringLiteral(".nef");
        asset.size = 25'000'000 + i;
        asset.mtimeMs = 1'700'000'000'000.0 + i;
        scan.append(asset);
    }

    // "--profile-rescan N": one catalogue, then only N unchanged rescans, for a profiler.
    if (argc == 3 && QByteArray(argv[1]) == "--profile-rescan") {
        QTemporaryDir dir;
        auto db = Database::open(dir.filePath(QStringLiteral("cull.sqlite")));
        // This first upsert fills the catalogue, so the loop below sees only photos that are
        // already stored.
        if (!db || !(*db)->upsert(scan))
            return 1;
        // Text that is not a number converts to 0, and then no rescan runs.
        for (int i = QByteArray(argv[2]).toInt(); i > 0; --i)
            if (!(*db)->upsert(scan))
                return 1;
        return 0;
    }

    std::vector<double> firstMs, rescanMs, firstCpuMs, rescanCpuMs;
    for (int run = 0; run < runs; ++run) {
        // A new folder for each run means each first upsert meets an empty catalogue. It is
        // declared before db, so the database handle is released before the folder is deleted.
        QTemporaryDir dir;
        auto db = Database::open(dir.filePath(QStringLiteral("cull.sqlite")));
        if (!db) {
            std::fprintf(stderr, "%s\n", qPrintable(db.error().what()));
            return 1;
        }
        // The timer is made after the open, so creating the catalogue is not part of the first
        // figure.
        QElapsedTimer timer;
        timer.start();
        double cpu = threadCpuMs();
        auto first = (*db)->upsert(scan);
        firstMs.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        firstCpuMs.push_back(threadCpuMs() - cpu);
        timer.restart();
        cpu = threadCpuMs();
        // The same list goes in again with equal sizes and times, which is what makes this the
        // unchanged rescan.
        auto again = (*db)->upsert(scan);
        rescanMs.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        rescanCpuMs.push_back(threadCpuMs() - cpu);
        // Both results are checked only now, outside the timed stretches. The write count belongs
        // to the latest upsert, the rescan, and must be 0; the rescan must also return all 20,000
        // photos. Otherwise the run timed something else and the program stops.
        if (!first || !again || (*db)->lastUpsertWriteCount() != 0 || again->size() != photos) {
            std::fprintf(stderr, "upsert failed\n");
            return 1;
        }
    }
    // A failed run returns early, so each list holds five times here, and index runs / 2 = 2 is
    // the median once they are sorted.
    for (auto* v : {&firstMs, &rescanMs, &firstCpuMs, &rescanCpuMs})
        std::sort(v->begin(), v->end());
    std::printf("catalogue upsert, %d photos, median of %d runs\n", photos, runs);
    // The targets are printed for the reader to compare; the exit code reflects only whether the
    // upserts behaved as expected.
    std::printf("  empty catalogue:   %8.1f ms wall, %8.1f ms cpu (target < 1000 ms)\n", firstMs[runs / 2],
                firstCpuMs[runs / 2]);
    std::printf("  unchanged rescan:  %8.1f ms wall, %8.1f ms cpu (target < 150 ms)\n", rescanMs[runs / 2],
                rescanCpuMs[runs / 2]);
    return 0;
}
