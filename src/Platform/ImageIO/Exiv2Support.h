#pragma once
// Exiv2's XMP toolkit keeps a process-wide namespace registry that is not safe to set up from
// several threads at once. Call this before any Exiv2 use: the first caller initialises the
// toolkit behind a lock (and silences Exiv2's own logging); later calls return at once.

namespace tarvo::imageio {

void ensureExiv2Ready();

} // namespace tarvo::imageio
