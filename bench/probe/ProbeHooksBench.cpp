// What the instrumentation costs live code: every hook is called unconditionally, so when nothing
// is armed (the normal run) a call must be a flag read, free of locks and allocation (target: a
// few nanoseconds). For comparison, the same calls with a sink armed, which buffer a row under the
// sink's lock and drain to a file in the temporary folder.
#include "Platform/LiveCSVSink.h"
#include "Platform/LoupeProbe.h"
#include "Platform/PerfProbe.h"
#include "Platform/PerfSignpost.h"
#include "State/GridInputRecorder.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace tarvo;

namespace {

const QString loadName = QStringLiteral("load");
const QString photoID = QStringLiteral("3f786850e387550fdab836ed7e6dc881de23001b");
const QString warm = QStringLiteral("warm");

void disarmedLoupeEvent(benchmark::State& state)
{
    for (auto _ : state)
        LoupeProbe::event(loadName, photoID, warm);
}
BENCHMARK(disarmedLoupeEvent);

void disarmedSignpostInterval(benchmark::State& state)
{
    for (auto _ : state) {
        PerfSignpost::Interval interval = PerfSignpost::begin("culling.edit-apply");
        PerfSignpost::end("culling.edit-apply", interval);
        benchmark::DoNotOptimize(interval);
    }
}
BENCHMARK(disarmedSignpostInterval);

void disarmedScanCounter(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(PerfProbe::beginScanCountIfArmed());
}
BENCHMARK(disarmedScanCounter);

void disarmedGridRecorder(benchmark::State& state)
{
    for (auto _ : state) {
        // The receiver is a plain global: without the clobber the compiler reads it once for the
        // whole loop and the figure is zero, not the cost of a hook in a paint.
        benchmark::ClobberMemory();
        if (GridInputRecorder::isArmed())
            GridInputRecorder::note(GridInputRecorder::Cell{photoID, true, true});
    }
}
BENCHMARK(disarmedGridRecorder);

void armedRowAppend(benchmark::State& state)
{
    QTemporaryDir dir;
    LiveCSVSink sink(dir.filePath(QStringLiteral("bench.csv")), QStringLiteral("BENCH"), 1 << 30, 1 << 30);
    std::int64_t rows = 0;
    for (auto _ : state) {
        sink.append(loadName, photoID, warm);
        if (++rows % 4096 == 0) {
            state.PauseTiming();
            sink.flush(); // the drain and its fsync are the timer's work, not the caller's
            state.ResumeTiming();
        }
    }
}
BENCHMARK(armedRowAppend);

void armedSignpostInterval(benchmark::State& state)
{
    QTemporaryDir dir;
    auto sink = std::make_shared<LiveCSVSink>(dir.filePath(QStringLiteral("signposts.csv")),
                                              QStringLiteral("BENCH"), 1 << 30, 1 << 30);
    PerfSignpost::setSink(sink);
    std::int64_t rows = 0;
    for (auto _ : state) {
        PerfSignpost::Interval interval = PerfSignpost::begin("culling.edit-apply");
        PerfSignpost::end("culling.edit-apply", interval);
        if (++rows % 2048 == 0) {
            state.PauseTiming();
            sink->flush();
            state.ResumeTiming();
        }
    }
    PerfSignpost::setSink(nullptr);
}
BENCHMARK(armedSignpostInterval);

} // namespace

BENCHMARK_MAIN();
