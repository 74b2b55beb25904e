#pragma once
// Benchmark mode: with TARVO_PERF_PROBE naming a metric, the process runs that one measurement
// instead of the application, writes CSV rows ("metric,run,label,value_ms") on standard output
// and diagnostics prefixed "PERF_PROBE: " on standard error, and ends: status 0 when the metric
// ran, 1 when it failed, 2 for a missing or unknown metric name. A harness repeats runs as
// separate processes and tells them apart by TARVO_PERF_RUN.
//
// No benchmark uses the user's catalogue, settings or live probes: catalogues are made in the
// temporary folder and every central state gets a throw-away settings store.

#include <QString>

#include <cstdint>
#include <optional>

namespace tarvo::PerfProbe {

inline constexpr char csvHeader[] = "metric,run,label,value_ms";

// Runs the metric named by TARVO_PERF_PROBE and ends the process.
[[noreturn]] void runAndExit();
// Ends a benchmark process with `status` the way runAndExit does (background work gets a bounded
// time to finish, both output streams are written out); for metrics that end inside the event loop.
[[noreturn]] void finishProcess(int status);

// TARVO_PERF_PROBE when present and not empty; read afresh on every call.
std::optional<QString> metric();
// TARVO_PERF_RUN as a whole decimal number; 1 when absent, empty or not such a number.
std::int64_t runIndex();
// TARVO_OPEN, else TARVO_PROBE_ROOT (each when not empty, a leading tilde expanded), else the
// built-in corpus folder.
QString corpusPath();
QString defaultCorpusPath();

// One row on standard output (not flushed): metric, run, label and the value with three
// decimals and a full stop, whatever the locale. Counts use the same form (1234.000).
void emit(const QString& metric, const QString& label, double valueMs, std::optional<std::int64_t> run = {});
QByteArray formatRow(const QString& metric, std::int64_t run, const QString& label, double valueMs);

// The names of every metric, in the order the "known:" line lists them.
QStringList knownMetrics();

} // namespace tarvo::PerfProbe
