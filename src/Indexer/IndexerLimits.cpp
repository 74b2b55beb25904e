/*
 * Works out how many photos may be indexed at once. A ceiling is resolved once per process from
 * the environment or the processor count; the targetInFlight overloads then hold the number at two
 * during user activity, or raise it step by step as idle time grows.
 */
#include "Indexer/Indexer.h"

#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tarvo {

namespace {

// A decimal integer with an optional sign and ASCII digits only; nothing on overflow.
std::optional<long long> parseDecimal(const QString& text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // Refuses an empty text as well as a lone sign.
    if (i == text.size())
        return std::nullopt;
    long long value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // Checked before multiplying, since signed overflow is undefined: after 922337203685477580
        // a 7 still fits, an 8 does not.
        if (value > (std::numeric_limits<long long>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

} // namespace

int Indexer::resolvedMaxInFlight(const std::optional<QString>& envWorkers, int activeProcessorCount)
{
    // 8 processors give 6 workers, 2 give 2 and 32 give 10.
    const int fallback = std::clamp(activeProcessorCount - 2, 2, 10);
    if (!envWorkers)
        return fallback;
    const QString trimmed = envWorkers->trimmed();
    if (trimmed.isEmpty())
        return fallback;
    const auto value = parseDecimal(trimmed);
    if (!value || *value < 2)
        return fallback;
    // Capped while still a long long, so a huge value cannot be cut short by the cast: "100" gives
    // 32.
    return static_cast<int>(std::min<long long>(*value, overrideMaxInFlight));
}

int Indexer::maxInFlight()
{
    static const int ceiling = [] {
        std::optional<QString> text;
        if (const char* raw = std::getenv("TARVO_INDEX_WORKERS"))
            text = QString::fromLocal8Bit(raw);
        return resolvedMaxInFlight(text, QThread::idealThreadCount());
    }();
    return ceiling;
}

int Indexer::targetInFlight(bool interacting)
{
    return interacting ? std::min(maxInFlight(), interactingMaxInFlight) : maxInFlight();
}

int Indexer::targetInFlight(double idleDuration, int idleMaximum, double quietWindow, double rampDuration)
{
    // With a ceiling below 3 there is nothing to ramp up to; at least one worker remains so that
    // work can go on.
    if (idleMaximum < 3)
        return std::max(idleMaximum, 1);
    // The negated form also sends a NaN duration to the low limit.
    if (!(idleDuration > quietWindow))
        return interactingMaxInFlight;
    if (!(rampDuration > 0))
        return idleMaximum;
    // With a maximum of 10, a quiet window of 1 and a ramp of 3, 2.5 idle seconds give 0.5, hence
    // 2 + 4 = 6 workers. Rounding down means the maximum is reached only at the end of the ramp.
    const double fraction = std::min((idleDuration - quietWindow) / rampDuration, 1.0);
    return interactingMaxInFlight +
           static_cast<int>(std::floor(fraction * (idleMaximum - interactingMaxInFlight)));
}

} // namespace tarvo
