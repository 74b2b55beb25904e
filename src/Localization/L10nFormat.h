#pragma once
// A printf-style formatter for translated texts that cannot misbehave: arguments carry their
// kind, and a placeholder that is malformed, out of range or of another kind than its argument
// makes the whole format fail instead of reading memory it was not given.

#include <QLocale>
#include <QString>
#include <QStringView>

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

namespace tarvo {

// One format argument: text for "%@", an integer for "%lld", "%d", "%u", a number for "%f".
class L10nArg {
public:
    L10nArg(const QString& text) : value_(text) {}
    L10nArg(const char* utf8) : value_(QString::fromUtf8(utf8)) {}
    template <std::signed_integral T>
    requires(!std::same_as<T, bool>) L10nArg(T value) : value_(static_cast<std::int64_t>(value)) {}
    template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>) L10nArg(T value) : value_(static_cast<std::uint64_t>(value)) {}
    L10nArg(double value) : value_(value) {}
    L10nArg(bool) = delete; // a flag has no format of its own; pass text

    const std::variant<QString, std::int64_t, std::uint64_t, double>& value() const { return value_; }

private:
    std::variant<QString, std::int64_t, std::uint64_t, double> value_;
};

namespace L10nFormat {

// Replaces the placeholders of `format` ("%@", "%d", "%i", "%u" with any length modifier such
// as "%lld", "%f" with an optional precision, positional forms such as "%2$@", and "%%") with
// the arguments. Integers are written as the locale writes them, group separators included
// ("1,234", "1.234", "1 234"); the locale gives the decimal point of "%f", which is not grouped.
// Nothing when a placeholder is not understood or does not fit its argument.
std::optional<QString> format(QStringView format, std::span<const L10nArg> args, const QLocale& locale);

} // namespace L10nFormat

} // namespace tarvo
