#include "Probe/PerfProbeRunner.h"

#include <QByteArray>

#include <cstdio>
#include <cstdlib>

namespace tarvo::PerfProbe {

void runAndExit()
{
    // No metric is registered yet: every name is unrecognised.
    const QByteArray metric = qgetenv("TARVO_PERF_PROBE");
    std::fprintf(stderr, "unknown benchmark metric: %s\n", metric.constData());
    std::fflush(stdout);
    std::exit(2);
}

} // namespace tarvo::PerfProbe
