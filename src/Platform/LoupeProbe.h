#pragma once
// The loupe's benchmark hooks that live code reads: the loupe cache's capacity, which a benchmark
// may change through TARVO_LOUPE_CACHE_CAPACITY, and the row sink a loupe benchmark arms.

#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace tarvo {

// Where an armed benchmark collects its rows (time, name, asset, detail).
class LiveCSVSink {
public:
    virtual ~LiveCSVSink() = default;
    virtual void append(const QString& name, const QString& assetID, const QString& detail,
                        bool forceFlush) = 0;
};

class LoupeProbe final {
public:
    static constexpr int defaultCacheCapacity = 24;

    static LoupeProbe& shared();

    // Read once per process.
    static int cacheCapacity();
    // The capacity a variable's value gives: a decimal integer above 0 (an optional sign, digits
    // only, no overflow), else the default.
    static int parseCacheCapacity(const std::optional<QString>& value);

    // Absent unless a benchmark armed the probe.
    std::shared_ptr<LiveCSVSink> sink() const;
    void setSink(std::shared_ptr<LiveCSVSink> sink);

private:
    LoupeProbe() = default;
    mutable std::mutex lock_;
    std::shared_ptr<LiveCSVSink> sink_;
};

} // namespace tarvo
