// Captures identity evidence (with the content-window revision locator) for a shoot of 2,000
// files of 3 MB, warm cache: a first capture, where every window is read and hashed, and an
// unchanged rescan, where the window hashes are reused. A second shoot of 2,000 files just under
// 128 KiB is the worst case for hashing per file (the whole file is hashed).
//
// Next to each, in the same run and with as many threads, the floor: for the first capture the
// status call, open and two 64 KiB reads with their SHA-256 per file; for the rescan two status
// calls per file. Targets: first capture under 2 s, rescan under 0.2 s.
//
// The 3 MB files are sparse apart from their first and last 64 KiB and a block in the middle:
// the capture reads only the windows, and this keeps the corpus at a fraction of 6 GB on disk.
#include "Identity/IdentityLocatorProvider.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tarvo;

namespace {

constexpr int fileCount = 2000;
constexpr int rounds = 5;

bool writeFile(const QString& path, qint64 size, int seed, bool sparse)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::vector<char> block(64 * 1024);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>((seed * 31 + i) % 251);
    bool ok = ::ftruncate(fd, size) == 0;
    const auto put = [&](qint64 offset, qint64 length) {
        ok = ok && ::pwrite(fd, block.data(), static_cast<size_t>(length), offset) == length;
    };
    if (sparse) {
        put(0, 64 * 1024);
        put(size / 2, 64 * 1024);
        put(size - 64 * 1024, 64 * 1024);
    } else {
        for (qint64 offset = 0; offset < size; offset += 64 * 1024)
            put(offset, std::min<qint64>(64 * 1024, size - offset));
    }
    return ::close(fd) == 0 && ok;
}

QStringList makeShoot(const QString& root, qint64 size, bool sparse)
{
    QStringList paths;
    QDir().mkpath(root);
    for (int i = 0; i < fileCount; ++i) {
        const QString path = root + QStringLiteral("/DSC_%1.NEF").arg(i, 5, 10, QLatin1Char('0'));
        if (!writeFile(path, size, i, sparse))
            return {};
        paths.append(path);
    }
    return paths;
}

// Runs `work(i)` for every file on as many threads as the capture uses.
template <class F> double parallelMs(const QStringList& paths, F work)
{
    QElapsedTimer timer;
    timer.start();
    std::atomic<qsizetype> next{0};
    const auto loop = [&] {
        for (qsizetype i; (i = next.fetch_add(1)) < paths.size();)
            work(QFile::encodeName(paths[i]));
    };
    {
        std::vector<std::jthread> helpers;
        for (unsigned i = 1; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
            helpers.emplace_back(loop);
        loop();
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

void hashWindowFloor(const QByteArray& path)
{
    struct stat st {};
    ::stat(path.constData(), &st);
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    std::vector<char> buffer(64 * 1024);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    for (off_t offset : {off_t(0), st.st_size - off_t(buffer.size())}) {
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), std::max<off_t>(offset, 0));
        SHA256(reinterpret_cast<const unsigned char*>(buffer.data()),
               static_cast<size_t>(std::max<ssize_t>(got, 0)), digest);
    }
    ::close(fd);
}

void statFloor(const QByteArray& path)
{
    struct stat st {};
    ::lstat(path.constData(), &st);
    ::stat(path.constData(), &st);
}

double captureMs(const QStringList& paths, IdentityContentHashCache* cache, bool& ok)
{
    IdentityLocatorProvider provider({MountLayer::system(), cache});
    QElapsedTimer timer;
    timer.start();
    const auto captures = provider.captureAll(paths);
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    ok = captures && captures->size() == paths.size() && captures->front().generationBlob.has_value();
    if (!captures)
        std::fprintf(stderr, "bench_identity: %s\n", qPrintable(captures.error().what()));
    return ms;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Figures {
    double first, firstFloor, rescan, rescanFloor;
};

std::optional<Figures> measure(const QStringList& paths)
{
    bool ok = true;
    IdentityContentHashCache warmup;
    captureMs(paths, &warmup, ok); // page cache warm for everything below
    std::vector<double> first, firstFloor, rescan, rescanFloor;
    for (int round = 0; round < rounds && ok; ++round) { // interleaved, so all see the same machine
        IdentityContentHashCache cache;
        first.push_back(captureMs(paths, &cache, ok));
        firstFloor.push_back(parallelMs(paths, hashWindowFloor));
        rescan.push_back(captureMs(paths, &cache, ok));
        rescanFloor.push_back(parallelMs(paths, statFloor));
    }
    if (!ok)
        return std::nullopt;
    return Figures{median(first), median(firstFloor), median(rescan), median(rescanFloor)};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QStringList large = makeShoot(dir.filePath(QStringLiteral("large")), 3'000'000, true);
    const QStringList small = makeShoot(dir.filePath(QStringLiteral("small")), 127 * 1024, false);
    if (large.isEmpty() || small.isEmpty()) {
        std::fprintf(stderr, "bench_identity: could not write the shoots\n");
        return 1;
    }
    std::printf("%d files per shoot, %u threads, median of %d warm runs\n", fileCount,
                std::max(1u, std::thread::hardware_concurrency()), rounds);
    const auto report = [](const char* name, const QStringList& paths, bool targets) {
        const auto figures = measure(paths);
        if (!figures)
            return false;
        std::printf("%s: capture %.1f ms (floor %.1f ms), unchanged rescan %.1f ms (floor %.1f ms)\n", name,
                    figures->first, figures->firstFloor, figures->rescan, figures->rescanFloor);
        if (targets)
            std::printf("  targets: capture < 2000 ms %s, rescan < 200 ms %s\n",
                        figures->first < 2000 ? "met" : "NOT met", figures->rescan < 200 ? "met" : "NOT met");
        return true;
    };
    if (!report("3 MB files", large, true) || !report("127 KiB files", small, false))
        return 1;
    return 0;
}
