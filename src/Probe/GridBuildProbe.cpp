#include "Probe/GridBuildProbe.h"

#include <QDateTime>

#include <atomic>

namespace tarvo::GridBuildProbe {
namespace {
std::atomic<double> startedAt{-1};
} // namespace

void armProcessStart()
{
    startedAt.store(QDateTime::currentMSecsSinceEpoch() / 1000.0);
}

std::optional<double> processStart()
{
    const double value = startedAt.load();
    return value < 0 ? std::nullopt : std::optional<double>(value);
}

} // namespace tarvo::GridBuildProbe
