#pragma once
// The grid-input benchmark's recorder hook.

namespace tarvo::GridInputProbe {

// Routes the grid's input recorder to the probe's sink when that sink is open; no sink is ever
// opened yet, so this does nothing.
void armIfRequested();

} // namespace tarvo::GridInputProbe
