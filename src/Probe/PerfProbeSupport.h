#pragma once
// What every benchmark runner shares: its error type, the corpus rule, a temporary catalogue,
// synthetic photos, throw-away settings, running work on the GUI thread while its event loop
// turns, and a fingerprint of the sample a run measured.

#include "Model/Asset.h"
#include "Platform/PerfProbe.h" // now(), the clock every timed span reads

#include <QCoreApplication>
#include <QEventLoop>
#include <QFuture>
#include <QFutureWatcher>
#include <QList>
#include <QSettings>
#include <QString>
#include <QThread>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarvo {

class Database;

namespace PerfProbe {

// A failure a benchmark detects itself; its text is the message exactly.
class ProbeError final : public std::exception {
public:
    explicit ProbeError(QString message) : message_(std::move(message)), bytes_(message_.toStdString()) {}
    const QString& message() const { return message_; }
    const char* what() const noexcept override { return bytes_.c_str(); }

private:
    QString message_;
    std::string bytes_;
};

// The corpus folder, or ProbeError "corpus not mounted at <path> (set TARVO_OPEN or
// TARVO_PROBE_ROOT)" when nothing or no folder is there.
QString requireCorpus();

// A new folder "tarvo-perfgate-<UUID>" of the temporary folder for a throw-away catalogue; throws
// when it cannot be made.
QString makeTempCatalogueFolder();

struct TempDatabase {
    std::shared_ptr<Database> db;
    QString dir;
};
// A fresh "cull.sqlite" in a new folder "tarvo-perfgate-<UUID>" of the temporary folder; both
// paths go to standard error ("PERF_PROBE_TEMP_DB=", "PERF_PROBE_TEMP_DIR=") so a harness can
// remove them. Throws the file system's or the catalogue's error.
TempDatabase makeTempDatabase();

inline constexpr std::int64_t defaultSyntheticCount = 34871;
// `count` photos that exist nowhere on disk: DSC01000.ARW onwards in sixteen date folders of the
// built-in corpus, one second apart, ready, undecided, with spread scores and hashes.
QList<Asset> makeSyntheticAssets(std::int64_t count = defaultSyntheticCount);

// A fresh, empty settings store, never the user's. Its file lives in a folder of the temporary
// folder that is removed when the benchmark ends.
std::shared_ptr<QSettings> probeDefaults();
// Removes the folder of the throw-away stores (at the end of the run).
void removeProbeDefaults();

// TARVO_PERF_N (the photo count of the in-memory benchmarks): a whole decimal number of zero or
// more; absent, empty, not a number or negative gives the default.
std::int64_t photoCountFromEnvironment(std::int64_t fallback = defaultSyntheticCount);

// SHA-256 of "id|size|mtimeMs\n" per photo, mtime with three decimals: 64 lower-case digits.
QString sampleFingerprint(const QList<Asset>& assets);

// Running work on the GUI thread from the benchmark, which runs on that same thread.
template <class F> auto onMainActor(F&& work)
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    return std::forward<F>(work)();
}
template <class F> void onMainActorThrowing(F&& work)
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    std::forward<F>(work)();
}
// Starts asynchronous work and turns the event loop until its future has finished, so queued
// calls, timers and observers make progress meanwhile; the future's exception is rethrown. No
// overall limit: work that must not wait forever carries its own deadline.
template <class T> T runMainActorAsync(const std::function<QFuture<T>()>& start)
{
    QFuture<T> future = start();
    if (!future.isFinished()) {
        QEventLoop loop;
        QFutureWatcher<T> watcher;
        QObject::connect(&watcher, &QFutureWatcher<T>::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(future);
        if (!future.isFinished())
            loop.exec();
    }
    future.waitForFinished(); // rethrows a stored exception
    if constexpr (!std::is_void_v<T>)
        return future.result();
}

} // namespace PerfProbe
} // namespace tarvo
