// Warm open of a catalogued 20,000-photo folder (rows already stored, nothing changed on disk):
// the time from open() to the first publication of the stored rows (target < 300 ms), and to the
// fold of the rescan into them (target < 1 s). The process runs as a benchmark, so no indexing
// or identity back-fill starts after the open.
#include "Indexer/InteractionMonitor.h"
#include "State/AppState.h"
#include "Store/Database.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

using namespace tarvo;

namespace {

constexpr int photos = 20'000;
constexpr int perFolder = 200;
// An odd count gives median() a true middle: of 7 sorted values it takes index 3, with three on
// each side.
constexpr int runs = 7;

// Fills 100 folders, 100ND750 to 199ND750, with 200 files each, and returns false at the first
// folder or file that can't be made.
bool makeShoot(const QString& root)
{
    for (int i = 0; i < photos; ++i) {
        const QString folder = root + QStringLiteral("/%1ND750").arg(100 + i / perFolder);
        // The folder is made only at its first photo: i = 200 makes 101ND750 just before
        // DSC_00200.JPG is written into it.
        if (i % perFolder == 0 && !QDir().mkpath(folder))
            return false;
        // Padding to five digits keeps name order equal to number order up to DSC_19999, and the
        // number never restarts, so names are unique across folders.
        const QByteArray path =
            QFile::encodeName(folder + QStringLiteral("/DSC_%1.JPG").arg(i, 5, 10, QLatin1Char('0')));
        // Each file holds just the JPEG start and end markers, so it has the format's signature
        // but no picture to decode.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::write(fd, "\xFF\xD8\xFF\xD9", 4) != 4)
            return false;
        ::close(fd);
    }
    return true;
}

// Sorts its own copy, so the caller's samples keep their run order. The list must not be empty; an
// even count would give the upper of the two middle values.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("TARVO_PERF_PROBE", "bench-open");
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString shoot = dir.filePath(QStringLiteral("Shoot"));
    if (!makeShoot(shoot)) {
        std::fprintf(stderr, "could not make the shoot folder\n");
        return 1;
    }
    // The database lies beside the Shoot folder, not inside it, so its files are not part of the
    // scanned tree.
    auto opened = Database::open(dir.filePath(QStringLiteral("cull.sqlite")));
    if (!opened) {
        std::fprintf(stderr, "%s\n", qPrintable(opened.error().what()));
        return 1;
    }
    const std::shared_ptr<Database> database = *opened;
    InteractionMonitor monitor;

    // Each call builds a new AppState over the same database, so only the stored rows carry over
    // from one open to the next. Null pointers skip a figure, and -1 reports a moment that never
    // came.
    auto openOnce = [&](double* firstPublishMs, double* foldMs, double* scanMs, double* openMs) {
        AppState state(database, nullptr, std::nullopt, monitor);
        QElapsedTimer clock;
        std::optional<double> first, scanned, folded;
        // The handlers are connected before open(), so signals sent during that call are timed
        // too. The size test passes over an empty or partial list.
        QObject::connect(&state, &AppState::appliedChanged, [&] {
            if (!first && state.applied().items.size() == photos)
                first = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        });
        QObject::connect(&state, &AppState::isScanningChanged, [&] {
            if (!state.isScanning() && !scanned)
                scanned = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        });
        // A change before the scan has ended is the stored rows arriving, not the fold, hence the
        // wait for scanned. The first photo's provisional flag stands for the whole list.
        QObject::connect(&state, &AppState::assetsChanged, [&] {
            if (scanned && !folded && state.assets().size() == photos &&
                !state.assets().front().isProvisional)
                folded = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        });
        clock.start();
        state.open(shoot);
        if (openMs)
            *openMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        QEventLoop loop;
        QFutureWatcher<void> task;
        QObject::connect(&task, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
        // The future is set after the connection, so finished can't be missed; the loop then also
        // delivers the state's queued signals.
        task.setFuture(state.session().indexTask());
        loop.exec();
        if (firstPublishMs)
            *firstPublishMs = first.value_or(-1);
        // Without a separate fold signal the end of the scan counts: scanned at 420 and no fold
        // gives 420.
        if (foldMs)
            *foldMs = folded.value_or(scanned.value_or(-1));
        if (scanMs)
            *scanMs = scanned.value_or(-1);
        return state.assets().size() == photos && state.openError() == std::nullopt;
    };

    // The cold open catalogues the folder; every later open is warm.
    if (!openOnce(nullptr, nullptr, nullptr, nullptr)) {
        std::fprintf(stderr, "the cold open did not publish %d photos\n", photos);
        return 1;
    }
    std::vector<double> firstMs, foldMs, scanMs, openMs, readMs, mergeMs, watchMs;
    for (int run = 0; run < runs; ++run) {
        // Here reset receives the fourth figure, the time open() itself holds its caller.
        double first = 0, fold = 0, scan = 0, reset = 0;
        if (!openOnce(&first, &fold, &scan, &reset) || first < 0 || fold < 0) {
            std::fprintf(stderr, "warm open %d did not publish and fold\n", run);
            return 1;
        }
        firstMs.push_back(first);
        foldMs.push_back(fold);
        scanMs.push_back(scan);
        openMs.push_back(reset);
        // The two pieces of background work of an open, alone.
        QElapsedTimer part;
        part.start();
        const auto rows = database->assetsForFolder(shoot);
        readMs.push_back(static_cast<double>(part.nsecsElapsed()) / 1e6);
        part.restart();
        const auto merged = ScanMergeService().scanAndUpsert(shoot, database.get(), true);
        mergeMs.push_back(static_cast<double>(part.nsecsElapsed()) / 1e6);
        FolderWatcher watcher;
        part.restart();
        // Waiting on the returned future makes the figure cover the whole start, not just its
        // launch.
        watcher.start(shoot, [] {}).waitForFinished();
        watchMs.push_back(static_cast<double>(part.nsecsElapsed()) / 1e6);
        if (!rows || rows->size() != photos || !merged.scanned || merged.scanned->size() != photos) {
            std::fprintf(stderr, "the catalogue lost photos\n");
            return 1;
        }
    }
    std::printf("warm open, %d catalogued photos, median of %d runs\n", photos, runs);
    std::printf("  stored rows published: %8.1f ms after open() (target < 300 ms)\n", median(firstMs));
    std::printf("  rescan merged:         %8.1f ms after open()\n", median(scanMs));
    std::printf("  rescan folded in:      %8.1f ms after open() (target < 1000 ms)\n", median(foldMs));
    std::printf("  parts: open() itself %.1f ms (the watcher's walk, off the GUI thread, %.1f ms), "
                "stored-row read alone %.1f "
                "ms, scan and "
                "merge alone %.1f ms\n",
                median(openMs), median(watchMs), median(readMs), median(mergeMs));
    // The targets are only printed; a slow run still exits with 0.
    return 0;
}
