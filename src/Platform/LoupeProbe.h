#pragma once
// The loupe probe: when TARVO_LOUPE_PROBE names a file, the loupe and the selection write rows
// there (a selection moved, where each preview came from, when images reach the screen, the
// full-resolution decodes) and, with TARVO_LOUPE_PROBE_RSS=1, the resident memory once a second.
// Unarmed, an event costs one atomic read.
//
// It also holds the loupe's cache and prefetch sizes, which apply in every run and which two
// further variables can change.

#include "Platform/LiveCSVSink.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace tarvo {

class LoupeProbe final {
public:
    static constexpr int defaultCacheCapacity = 24;
    static constexpr int defaultPrefetchAhead = 3;
    static constexpr int defaultPrefetchBehind = 1;

    // Created on first use; creating it reads the environment once and opens the file when asked.
    static LoupeProbe& shared();
    static void armIfRequested() { (void)shared(); }
    static bool isArmed();

    // Any thread. One row when armed; an "rss" row reaches the file at once.
    static void event(const QString& name, const QString& assetID, const QString& detail = QString());
    // One "rss" row with the resident size in bytes; none when the size cannot be read.
    static void emitRSS();
    static void flush();

    // Decoded loupe images kept: TARVO_LOUPE_CACHE_CAPACITY when above 0, else 24; read once.
    static int cacheCapacity();
    static int parseCacheCapacity(const std::optional<QString>& value);
    // Photos decoded ahead of the loupe's photo: TARVO_LOUPE_PREFETCH_DEPTH when 0 or more, else 3;
    // read once.
    static int prefetchAhead();
    static int parsePrefetchAhead(const std::optional<QString>& value);

    // The sink in use; absent unless armed.
    std::shared_ptr<LiveCSVSink> sink() const;
    // Tests route the rows to a sink of their own (or none).
    void setSinkForTesting(std::shared_ptr<LiveCSVSink> sink);

private:
    LoupeProbe();
    void startMemoryRows();

    mutable std::mutex lock_;
    std::shared_ptr<LiveCSVSink> sink_;
    std::atomic<bool> armed_{false};
};

} // namespace tarvo
