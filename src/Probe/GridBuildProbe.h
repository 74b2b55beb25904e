#pragma once
// The grid-build benchmark's process-start mark.

#include <optional>

namespace tarvo::GridBuildProbe {

// Records the process start time and clears the counters.
void armProcessStart();
// The recorded start, seconds since 1970; absent until armed.
std::optional<double> processStart();

} // namespace tarvo::GridBuildProbe
