// The bucket phase of an export: 500 photos of 3 MB copied into Selects inside the shoot, against
// `cp` of the same files into a sibling folder of the same file system in the same run (cp
// clones where the file system can, as the export does). Target: within 1.3x of cp.
//
//   bench_export [photos] [megabytes] [rounds]    (default 500 3 5)
//
// Each round runs cp and the export once, each into a fresh folder after a sync, the two taking
// turns going first; medians are reported. Free space for three copies of the photos is checked
// first.

#include "Export/ExportRun.h"
#include "Model/Asset.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unistd.h>
#include <vector>

using namespace tarvo;

namespace {

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int photos = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    const qint64 bytes = (argc > 2 ? std::max(1, std::atoi(argv[2])) : 3) * qint64(1024 * 1024);
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;

    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/bench-export-XXXXXX"));
    const QStorageInfo volume(dir.path());
    const qint64 needed = 3 * photos * bytes;
    if (volume.bytesAvailable() < needed + qint64(2) * 1024 * 1024 * 1024) {
        std::fprintf(stderr, "need %.1f GB free on %s, have %.1f GB\n", double(needed) / 1e9,
                     qPrintable(volume.rootPath()), double(volume.bytesAvailable()) / 1e9);
        return 2;
    }
    const QString shoot = dir.filePath(QStringLiteral("Shoot"));
    QDir().mkpath(shoot);
    QList<Asset> assets;
    QByteArray data(bytes, Qt::Uninitialized);
    for (int i = 0; i < photos; ++i) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
        Asset asset;
        asset.id = QString::number(i);
        asset.filename = QStringLiteral("IMG_%1.CR2").arg(i, 4, 10, QLatin1Char('0'));
        asset.url = shoot + u'/' + asset.filename;
        asset.ext = QStringLiteral(".cr2");
        asset.rating = 1 + i % 5;
        QFile file(asset.url);
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
            return 1;
        assets << asset;
    }
    QStringList sources;
    for (const Asset& asset : std::as_const(assets))
        sources << asset.url;

    // Each timed phase starts with nothing of the previous one left to write back, and the two
    // take turns going first, so neither pays for the other's writeback or enjoys a warmer cache.
    const auto runCp = [&](int round) {
        const QString cpTarget = dir.filePath(QStringLiteral("cp-%1").arg(round));
        QDir().mkpath(cpTarget);
        ::sync();
        const auto start = std::chrono::steady_clock::now();
        QProcess cp;
        cp.start(QStringLiteral("cp"),
                 QStringList{QStringLiteral("--reflink=auto")} + sources + QStringList{cpTarget});
        if (!cp.waitForFinished(-1) || cp.exitCode() != 0)
            return -1.0;
        const double elapsed = seconds(std::chrono::steady_clock::now() - start);
        QDir(cpTarget).removeRecursively();
        return elapsed;
    };
    const auto runExport = [&] {
        ::sync();
        const auto start = std::chrono::steady_clock::now();
        const ExportSummary summary =
            ExportRun::performExport(assets, shoot, false, true, nullptr, false, std::nullopt, {});
        const double elapsed = seconds(std::chrono::steady_clock::now() - start);
        QDir(shoot + QStringLiteral("/Selects")).removeRecursively();
        return summary.bucketsCopied == photos && summary.errors.isEmpty() ? elapsed : -1.0;
    };
    std::vector<double> cpTimes, exportTimes;
    for (int round = 0; round < rounds; ++round) {
        double cpTime = 0, exportTime = 0;
        if (round % 2 == 0) {
            cpTime = runCp(round);
            exportTime = runExport();
        } else {
            exportTime = runExport();
            cpTime = runCp(round);
        }
        if (cpTime < 0 || exportTime < 0)
            return 1;
        cpTimes.push_back(cpTime);
        exportTimes.push_back(exportTime);
        std::printf("round %d: cp %.3f s, export %.3f s\n", round + 1, cpTime, exportTime);
    }
    const double cpMedian = median(cpTimes), exportMedian = median(exportTimes);
    std::printf("%d photos of %.1f MB: cp %.3f s, export bucket phase %.3f s (median of %d), ratio %.2f "
                "(target <= 1.3)\n",
                photos, double(bytes) / 1e6, cpMedian, exportMedian, rounds, exportMedian / cpMedian);
    return 0;
}
