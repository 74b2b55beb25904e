/*
 * Gives the loupe its event log and its cache and prefetch sizes. The one shared probe opens a
 * sink from the environment when first used; event checks an atomic flag, then takes its own
 * reference to the sink under the lock and appends the row. If asked for, a detached thread adds a
 * memory row every second through the same path. The sizes are parsed by separate functions that
 * take the text as an argument, and the results are kept for the rest of the process.
 */
#include "Platform/LoupeProbe.h"

#include "Platform/DecimalText.h"

#include <QFile>
#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>
#include <unistd.h>

namespace tarvo {
namespace {

std::optional<QString> environmentText(const char* name)
{
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    return qEnvironmentVariable(name);
}

// Resident set size in bytes from /proc/self/statm (its second field counts pages).
std::optional<std::int64_t> residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return std::nullopt;
    // simplified also removes the line feed at the end. With fields "5000 1200 300" and pages of
    // 4096 bytes, the result is 1200 × 4096 = 4,915,200.
    const QList<QByteArray> fields = statm.readAll().simplified().split(' ');
    if (fields.size() < 2)
        return std::nullopt;
    bool ok = false;
    const qlonglong pages = fields[1].toLongLong(&ok);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (!ok || pageSize <= 0)
        return std::nullopt;
    return static_cast<std::int64_t>(pages) * pageSize;
}

} // namespace

LoupeProbe::LoupeProbe()
{
    // Four rows or 1024 bytes, whichever comes first, cause a write without waiting for the
    // periodic drain.
    sink_ = LiveCSVSink::openFromEnvironment("TARVO_LOUPE_PROBE", QStringLiteral("LOUPE_PROBE"), 4, 1024);
    if (!sink_)
        return; // off, or the file could not be made: the loupe runs without the probe
    // Set after sink_, so a thread that sees the flag also sees the sink.
    armed_.store(true, std::memory_order_release);
    if (environmentText("TARVO_LOUPE_PROBE_RSS") == QStringLiteral("1"))
        startMemoryRows();
}

LoupeProbe& LoupeProbe::shared()
{
    static LoupeProbe* probe = new LoupeProbe; // lives until the process ends
    return *probe;
}

void LoupeProbe::startMemoryRows()
{
    // This starts while shared() is still constructing the probe. The first emitRSS calls shared()
    // too, and the initialisation of a local static makes it wait until the constructor is done.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto next = std::chrono::steady_clock::now();
        for (;;) {
            emitRSS();
            // Adding to the planned time, not to the current one, keeps the rows a second apart
            // however long a row takes.
            next += std::chrono::seconds(1);
            std::this_thread::sleep_until(next);
        }
    }).detach();
}

bool LoupeProbe::isArmed()
{
    return shared().armed_.load(std::memory_order_acquire);
}

void LoupeProbe::event(const QString& name, const QString& assetID, const QString& detail)
{
    LoupeProbe& probe = shared();
    if (!probe.armed_.load(std::memory_order_acquire))
        return;
    // The sink can be taken away between the flag and this read, so it is checked again. The local
    // reference keeps it alive during append even if it is replaced.
    if (const std::shared_ptr<LiveCSVSink> sink = probe.sink())
        sink->append(name, assetID, detail, name == u"rss");
}

void LoupeProbe::emitRSS()
{
    if (!isArmed())
        return;
    if (const std::optional<std::int64_t> bytes = residentBytes())
        event(QStringLiteral("rss"), QString(), QString::number(*bytes));
}

void LoupeProbe::flush()
{
    if (const std::shared_ptr<LiveCSVSink> sink = shared().sink())
        sink->flush();
}

int LoupeProbe::parseCacheCapacity(const std::optional<QString>& value)
{
    const std::optional<std::int64_t> parsed = value ? DecimalText::parseInteger(*value) : std::nullopt;
    // A parsed 0, a negative number or one beyond int gives 24. Unlike parsePrefetchAhead, a
    // number that is too large is not cut down to the maximum.
    if (!parsed || *parsed < 1 || *parsed > std::numeric_limits<int>::max())
        return defaultCacheCapacity;
    return static_cast<int>(*parsed);
}

int LoupeProbe::cacheCapacity()
{
    static const int capacity = parseCacheCapacity(environmentText("TARVO_LOUPE_CACHE_CAPACITY"));
    return capacity;
}

int LoupeProbe::parsePrefetchAhead(const std::optional<QString>& value)
{
    if (!value)
        return defaultPrefetchAhead;
    // A huge depth means "every photo ahead"; the prefetch stops at the end of the order anyway.
    constexpr int everyPhoto = std::numeric_limits<int>::max();
    const std::optional<std::int64_t> parsed = DecimalText::parseInteger(*value);
    if (!parsed) {
        // Digits too many for a 64-bit number are still a whole number of 0 or more.
        QStringView digits(*value);
        if (digits.startsWith(u'+'))
            digits = digits.mid(1);
        // all_of is true for an empty range, so the emptiness test is what sends "" or a lone "+"
        // to the default. Comparing with '0' and '9' admits ASCII digits only, which
        // QChar::isDigit would not.
        const bool whole = !digits.isEmpty() && std::all_of(digits.begin(), digits.end(),
                                                            [](QChar c) { return c >= u'0' && c <= u'9'; });
        return whole ? everyPhoto : defaultPrefetchAhead;
    }
    if (*parsed < 0)
        return defaultPrefetchAhead;
    // The minimum is taken in 64 bits before the cast: 3,000,000,000 becomes 2,147,483,647 and
    // does not wrap.
    return static_cast<int>(std::min<std::int64_t>(*parsed, everyPhoto));
}

int LoupeProbe::prefetchAhead()
{
    static const int depth = parsePrefetchAhead(environmentText("TARVO_LOUPE_PREFETCH_DEPTH"));
    return depth;
}

std::shared_ptr<LiveCSVSink> LoupeProbe::sink() const
{
    std::lock_guard guard(lock_);
    return sink_;
}

void LoupeProbe::setSinkForTesting(std::shared_ptr<LiveCSVSink> sink)
{
    std::lock_guard guard(lock_);
    sink_ = std::move(sink);
    // A null sink disarms the probe, so event then stops at the flag without taking the lock.
    armed_.store(sink_ != nullptr, std::memory_order_release);
}

} // namespace tarvo
