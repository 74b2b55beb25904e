// Scans a synthetic shoot of 20,000 files in 200 folders, warm cache, and compares the time with
// `find DIR -type f -printf '%s %T@ %p\n'` over the same tree in the same run. Target: at most
// 1.5 times find.
#include "Scan/Scanner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Files are numbered through the whole tree, so these two sizes also keep every number within the
// five digits of the names: 00000 to 19999.
constexpr int folders = 200;
constexpr int filesPerFolder = 100;
// An odd count gives the median a true middle value, here the fifth of nine.
constexpr int rounds = 9;

// Gives each file a number that is unique across folders: folder 3, file 7 becomes
// 103_SHOOT/DSC_00307.ARW, since 7 % 4 picks the last extension. Any folder or file that cannot be
// written fails the whole tree.
bool makeTree(const QString& root)
{
    const char* extensions[] = {".NEF", ".JPG", ".CR3", ".ARW"};
    for (int f = 0; f < folders; ++f) {
        const QString folder = root + QStringLiteral("/%1_SHOOT").arg(100 + f);
        if (!QDir().mkpath(folder))
            return false;
        for (int i = 0; i < filesPerFolder; ++i) {
            QFile file(folder + QStringLiteral("/DSC_%1%2")
                                    .arg(f * filesPerFolder + i, 5, 10, QLatin1Char('0'))
                                    .arg(QLatin1String(extensions[i % 4])));
            if (!file.open(QIODevice::WriteOnly) || file.write("tarvo") != 5)
                return false;
        }
    }
    return true;
}

// A failed scan reports -1, which can never equal the expected total. The count is taken after the
// clock is read, so only the scan itself is timed.
double scanOnce(const QString& root, qsizetype& count)
{
    QElapsedTimer timer;
    timer.start();
    const auto snapshot = tarvo::Scanner::scanFolderSnapshot(root);
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    count = snapshot ? snapshot->assets.size() : -1;
    return ms;
}

double findOnce(const QString& root, qsizetype& lines)
{
    QElapsedTimer timer;
    timer.start();
    QProcess find;
    // No shell is involved, so find receives a backslash and an n and expands them to a newline
    // itself.
    find.start(QStringLiteral("find"), {root, QStringLiteral("-type"), QStringLiteral("f"),
                                        QStringLiteral("-printf"), QStringLiteral("%s %T@ %p\\n")});
    QByteArray output;
    find.waitForStarted();
    // The output is drained while find runs, as a listing of this size could otherwise fill the
    // pipe and block it. The -1 waits without a timeout.
    while (find.state() != QProcess::NotRunning && find.waitForReadyRead(-1))
        output += find.readAllStandardOutput();
    find.waitForFinished(-1);
    // Picks up what arrived between the last read and the exit.
    output += find.readAllStandardOutput();
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    // One newline per file makes this a file count; a failing exit code turns it into -1.
    lines = find.exitCode() == 0 ? output.count('\n') : -1;
    return ms;
}

double median(std::vector<double> v)
{
    // The vector is passed by value, so sorting leaves the caller's order alone.
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid() || !makeTree(dir.path())) {
        std::fprintf(stderr, "bench_scan: could not build the synthetic tree\n");
        return 1;
    }
    qsizetype scanned = 0, listed = 0;
    scanOnce(dir.path(), scanned); // warm the caches for both
    findOnce(dir.path(), listed);
    // The times are comparable only if both sides see the same 20,000 files, so a differing count
    // stops the run before anything is measured.
    if (scanned != folders * filesPerFolder || listed != folders * filesPerFolder) {
        std::fprintf(stderr, "bench_scan: scan found %lld, find listed %lld, expected %d\n",
                     static_cast<long long>(scanned), static_cast<long long>(listed),
                     folders * filesPerFolder);
        return 1;
    }
    std::vector<double> scanTimes, findTimes;
    for (int i = 0; i < rounds; ++i) { // interleaved, so both see the same machine state
        scanTimes.push_back(scanOnce(dir.path(), scanned));
        findTimes.push_back(findOnce(dir.path(), listed));
    }
    const double scanMs = median(scanTimes);
    const double findMs = median(findTimes);
    // A scan of 30 ms against a find of 25 ms gives 1.20, which meets the target.
    const double ratio = scanMs / findMs;
    std::printf("files: %d in %d folders, median of %d warm runs\n", folders * filesPerFolder, folders,
                rounds);
    std::printf("scan: %.1f ms\nfind: %.1f ms\nratio: %.2f (target <= 1.50: %s)\n", scanMs, findMs, ratio,
                ratio <= 1.5 ? "met" : "NOT met");
    // A missed target changes only the printed text, not the exit code.
    return 0;
}
