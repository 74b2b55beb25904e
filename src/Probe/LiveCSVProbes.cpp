#include "Probe/LiveCSVProbes.h"

#include "Platform/LiveCSVSink.h"
#include "Platform/LoupeProbe.h"
#include "Platform/PerfSignpost.h"
#include "Probe/GridInputProbe.h"

namespace tarvo::LiveCSVProbes {
namespace {

void armSignposts()
{
    // Intervals come in bursts (a tile decode each); the 100 ms drain writes them out.
    if (auto sink = LiveCSVSink::openFromEnvironment("TARVO_SIGNPOST_PROBE", QStringLiteral("SIGNPOST_PROBE"),
                                                     64, 8192))
        PerfSignpost::setSink(std::move(sink));
}

} // namespace

void armIfRequested()
{
    LoupeProbe::armIfRequested();
    GridInputProbe::armIfRequested();
    armSignposts();
}

void flush()
{
    LiveCSVIO::flushAll();
}

} // namespace tarvo::LiveCSVProbes
