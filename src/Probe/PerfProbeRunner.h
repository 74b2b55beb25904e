#pragma once
// Benchmark mode: the process runs the metric named by TARVO_PERF_PROBE instead of the
// application, writes its CSV rows to standard output and ends.

namespace tarvo::PerfProbe {

// Never returns: status 0 on success, 1 on failure (with a line on standard error), 2 for an
// unrecognised or empty metric.
[[noreturn]] void runAndExit();

} // namespace tarvo::PerfProbe
