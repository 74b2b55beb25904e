#include "Platform/LoupeProbe.h"

#include <QtGlobal>

#include <limits>
#include <mutex>

namespace tarvo {

LoupeProbe& LoupeProbe::shared()
{
    static LoupeProbe* probe = new LoupeProbe; // lives until the process ends
    return *probe;
}

int LoupeProbe::parseCacheCapacity(const std::optional<QString>& value)
{
    if (!value || value->isEmpty())
        return defaultCacheCapacity;
    QStringView text = *value;
    bool negative = false;
    if (text.front() == u'+' || text.front() == u'-') {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    if (text.isEmpty())
        return defaultCacheCapacity;
    long long parsed = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return defaultCacheCapacity;
        const int digit = c.unicode() - u'0';
        if (parsed > (std::numeric_limits<int>::max() - digit) / 10)
            return defaultCacheCapacity; // overflow
        parsed = parsed * 10 + digit;
    }
    if (negative || parsed < 1)
        return defaultCacheCapacity;
    return static_cast<int>(parsed);
}

int LoupeProbe::cacheCapacity()
{
    static const int capacity = [] {
        const QByteArray raw = qgetenv("TARVO_LOUPE_CACHE_CAPACITY");
        return parseCacheCapacity(qEnvironmentVariableIsSet("TARVO_LOUPE_CACHE_CAPACITY")
                                      ? std::optional<QString>(QString::fromUtf8(raw))
                                      : std::nullopt);
    }();
    return capacity;
}

std::shared_ptr<LiveCSVSink> LoupeProbe::sink() const
{
    std::lock_guard guard(lock_);
    return sink_;
}

void LoupeProbe::setSink(std::shared_ptr<LiveCSVSink> sink)
{
    std::lock_guard guard(lock_);
    sink_ = std::move(sink);
}

} // namespace tarvo
