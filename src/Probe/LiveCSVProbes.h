#pragma once
// Start-up of the live probes in a normal run: the loupe probe, the grid input probe and the
// signpost records, each armed by its own environment variable naming a CSV file.

namespace tarvo::LiveCSVProbes {

// Once, before the application object starts. Creates the loupe and grid input probes (each
// opens its file when asked), routes the grid's input recorder to its probe when armed, and
// sends signpost records to TARVO_SIGNPOST_PROBE's file when that names one.
void armIfRequested();
// Writes every probe's buffered rows to its file.
void flush();

} // namespace tarvo::LiveCSVProbes
