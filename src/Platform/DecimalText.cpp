/*
 * Converts between numbers and text without consulting a locale, by a hand-written integer parser
 * and std::to_chars. Failure shows in the result: an absent optional when parsing, an empty byte
 * array when writing.
 */
#include "Platform/DecimalText.h"

#include <QString>
#include <QtGlobal>

#include <charconv>
#include <limits>

namespace tarvo::DecimalText {

std::optional<std::int64_t> parseInteger(QStringView text)
{
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    // Accumulated as a negative number, whose range is one larger, so the minimum fits.
    constexpr std::int64_t minimum = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        // Tests before multiplying, since signed overflow is undefined. With value
        // -922337203685477580 the digit 8 passes and gives exactly the minimum; for 9 the limit is
        // -922337203685477579, so the number is refused.
        if (value < (minimum + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // Only "-9223372036854775808" may reach the minimum; its positive counterpart does not fit,
    // and negating it would overflow.
    if (value == minimum)
        return std::nullopt;
    return -value;
}

std::optional<std::int64_t> environmentInteger(const char* name)
{
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    return parseInteger(qEnvironmentVariable(name));
}

QByteArray fixed(double value, int decimals)
{
    char buffer[400]; // the largest double in fixed form has 309 digits before the point
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    // Fails when the text outgrows the buffer, as a very large `decimals` makes it.
    if (result.ec != std::errc())
        return QByteArray();
    return QByteArray(buffer, static_cast<qsizetype>(result.ptr - buffer));
}

QByteArray shortestFixed(double value)
{
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (result.ec != std::errc())
        return QByteArray();
    QByteArray text(buffer, static_cast<qsizetype>(result.ptr - buffer));
    // A whole number such as 1000 comes out as "1000" and becomes "1000.0".
    if (!text.contains('.') && !text.contains('n') && !text.contains('i')) // not nan or inf
        text.append(".0");
    return text;
}

} // namespace tarvo::DecimalText
