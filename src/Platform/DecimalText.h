#pragma once
// The number forms the probes read from the environment and write to their CSV files. Neither the
// C locale nor the user's changes them: a full stop is always the decimal mark.

#include <QByteArray>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace tarvo::DecimalText {

// A whole decimal number: an optional "+" or "-", then one or more digits and nothing else (no
// blanks), within the signed 64-bit range.
std::optional<std::int64_t> parseInteger(QStringView text);
// The environment variable read that way; absent when it is unset or not such a number.
std::optional<std::int64_t> environmentInteger(const char* name);

// Exactly `decimals` digits after the point, rounded ("12.346" for 12.3456 with three).
QByteArray fixed(double value, int decimals);
// The shortest fixed form that reads back as the same double, always with a point
// ("1000000000.0", never "1e+09").
QByteArray shortestFixed(double value);

} // namespace tarvo::DecimalText
