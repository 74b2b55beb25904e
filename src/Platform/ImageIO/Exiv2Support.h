#pragma once
// Exiv2's XMP toolkit keeps a process-wide namespace registry that is not safe to set up from
// several threads at once. Call this before any Exiv2 use: the first caller initialises the
// toolkit behind a lock (and silences Exiv2's own logging); later calls return at once.

#include <mutex>

namespace tarvo::imageio {

void ensureExiv2Ready();

// Exiv2's lock covers only its namespace registration, yet decoding a packet registers the
// namespaces it meets and encoding re-registers every known one: a decode or encode on one
// thread can change what the prefixes of another thread's packet mean. Hold this around every
// XMP decode and encode (and around any work that reads the prefix registry in between).
std::recursive_mutex& xmpCodecMutex();

} // namespace tarvo::imageio
