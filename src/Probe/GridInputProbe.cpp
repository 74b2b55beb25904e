#include "Probe/GridInputProbe.h"

namespace tarvo::GridInputProbe {

void armIfRequested() {}

} // namespace tarvo::GridInputProbe
