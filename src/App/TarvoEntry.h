#pragma once
// The process entry: the benchmark and localisation switches come first, before anything else
// exists; otherwise one running instance per user, the application object, and the event loop.

namespace tarvo::TarvoEntry {

// Returns the process's exit status; the benchmark and the localisation diagnostic end the
// process themselves.
int main(int argc, char** argv);

} // namespace tarvo::TarvoEntry
