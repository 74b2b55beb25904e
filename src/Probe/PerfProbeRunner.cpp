#include "Probe/PerfProbeRunner.h"

#include "Platform/DecimalText.h"
#include "Platform/LiveCSVSink.h"
#include "Probe/PerfProbeMetrics.h"
#include "Probe/PerfProbeSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QThreadPool>

#include <cstdio>
#include <exception>
#include <unistd.h>

namespace tarvo::PerfProbe {
namespace {

struct Metric {
    const char* name;
    void (*run)(); // none: the metric is listed but not built into this program
};

// In the order of the "known:" line.
constexpr Metric metricTable[] = {
    {"open-core", runOpenCore},       {"warm-open-live", runWarmOpenLive},
    {"cache-root", runCacheRoot},     {"grid-tile", runGridTile},
    {"culling-edit", runCullingEdit}, {"watcher-burst", runWatcherBurst},
    {"scanner-id", runScannerId},     {"phash-hamming", runPhashHamming},
    {"grouping", runGrouping},        {"cache-stats", runCacheStats},
    {"indexer-ab", runIndexerAB},     {"grid-build", runGridBuild},
    {"cache-clear", runCacheClear},   {"export-sidecars", runExportSidecars},
};

// How long the end of a run waits for background work still running before the process ends.
constexpr int workerJoinBoundMs = 10'000;

void writeTo(std::FILE* stream, const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
}

void diagnostic(const QByteArray& text)
{
    writeTo(stderr, "PERF_PROBE: " + text + '\n');
}

// Ends the process without running exit handlers or static destructors, which worker threads
// might still be using: background work gets a bounded time to finish first, and both output
// streams are written out.
[[noreturn]] void finish(int status)
{
    QThreadPool::globalInstance()->waitForDone(workerJoinBoundMs);
    removeProbeDefaults();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

} // namespace

void finishProcess(int status)
{
    finish(status);
}

std::optional<QString> metric()
{
    const QString value = qEnvironmentVariable("TARVO_PERF_PROBE");
    return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
}

std::int64_t runIndex()
{
    return DecimalText::environmentInteger("TARVO_PERF_RUN").value_or(1);
}

QString defaultCorpusPath()
{
    return QStringLiteral("/mnt/tarvo-corpus");
}

QString corpusPath()
{
    for (const char* name : {"TARVO_OPEN", "TARVO_PROBE_ROOT"})
        if (const QString value = qEnvironmentVariable(name); !value.isEmpty())
            return LiveCSVSink::expandTilde(value);
    return defaultCorpusPath();
}

QByteArray formatRow(const QString& metric, std::int64_t run, const QString& label, double valueMs)
{
    return metric.toUtf8() + ',' + QByteArray::number(static_cast<qlonglong>(run)) + ',' + label.toUtf8() +
           ',' + DecimalText::fixed(valueMs, 3) + '\n';
}

void emit(const QString& metric, const QString& label, double valueMs, std::optional<std::int64_t> run)
{
    writeTo(stdout, formatRow(metric, run.value_or(runIndex()), label, valueMs));
}

QStringList knownMetrics()
{
    QStringList names;
    for (const Metric& entry : metricTable)
        names << QString::fromLatin1(entry.name);
    return names;
}

void runAndExit()
{
    const std::optional<QString> name = metric();
    if (!name) {
        diagnostic("TARVO_PERF_PROBE empty");
        finish(2);
    }
    writeTo(stdout, QByteArray(csvHeader) + '\n');
    std::fflush(stdout);

    const Metric* selected = nullptr;
    for (const Metric& entry : metricTable)
        if (*name == QLatin1StringView(entry.name))
            selected = &entry;
    if (*name == u"warm-open") {
        diagnostic("metric 'warm-open' was renamed \xe2\x80\x94 use 'open-core' (segmented core path) or "
                   "'warm-open-live' (real AppState.open \xe2\x86\x92 first publish wall)");
        finish(2);
    }
    if (!selected) {
        diagnostic("unknown metric '" + name->toUtf8() + "'");
        writeTo(stderr, "known: " + knownMetrics().join(u',').toUtf8() + '\n');
        finish(2);
    }

    // The runners drive the central state, whose timers, queued calls and futures need an
    // application object on this thread.
    static int argc = 1;
    static char programName[] = "tarvo";
    static char* argv[] = {programName, nullptr};
    if (!QCoreApplication::instance()) {
        // The grid-build metric shows a window; every other metric stays headless.
        if (*name == u"grid-build")
            new QApplication(argc, argv); // lives until the process ends
        else
            new QCoreApplication(argc, argv); // lives until the process ends
    }

    try {
        if (!selected->run)
            throw ProbeError(QStringLiteral("this metric is not built into this program"));
        selected->run();
    } catch (const std::exception& error) {
        std::fflush(stdout);
        diagnostic(name->toUtf8() + " failed: " + QByteArray(error.what()));
        finish(1);
    }
    finish(0);
}

} // namespace tarvo::PerfProbe
