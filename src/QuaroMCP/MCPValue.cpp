/*
 * Sorts JSON values into the host's kinds and answers equality and integer questions on top of
 * that sorting. Both sameJSONValue and integerValue start from kindOf, so the split of unsigned
 * numbers at INT64_MAX is decided in one place, and their typed reads follow the kind it reports.
 */
#include "QuaroMCP/MCPValue.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace quaro {

MCPValueKind kindOf(const MCPValue& value)
{
    using T = MCPValue::value_t;
    switch (value.type()) {
    case T::null:
    case T::discarded:
        return MCPValueKind::null;
    case T::boolean:
        return MCPValueKind::boolean;
    case T::number_integer:
        return MCPValueKind::integer;
    case T::number_unsigned:
        // nlohmann reads every positive integer as unsigned; only those that fit a signed 64-bit
        // integer are integers, larger ones are doubles.
        return value.get<std::uint64_t>() <=
                       static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? MCPValueKind::integer
                   : MCPValueKind::doubleNumber;
    case T::number_float:
        return MCPValueKind::doubleNumber;
    case T::string:
        return MCPValueKind::string;
    case T::binary:
        return MCPValueKind::data;
    case T::array:
        return MCPValueKind::array;
    case T::object:
        return MCPValueKind::object;
    }
    return MCPValueKind::null;
}

// Kinds are compared first, so 1 and 1.0 differ, while a signed 5 and an unsigned 5 are equal
// because both are of the integer kind. Arrays and objects recurse, which applies the same rule at
// every depth.
bool sameJSONValue(const MCPValue& a, const MCPValue& b)
{
    MCPValueKind kind = kindOf(a);
    if (kind != kindOf(b))
        return false;
    switch (kind) {
    case MCPValueKind::null:
        return true;
    case MCPValueKind::boolean:
        return a.get<bool>() == b.get<bool>();
    case MCPValueKind::integer:
        return a.get<std::int64_t>() == b.get<std::int64_t>();
    // This is plain floating-point equality: 0.0 equals -0.0, and NaN equals nothing, itself
    // included.
    case MCPValueKind::doubleNumber:
        return a.get<double>() == b.get<double>();
    case MCPValueKind::string:
        return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case MCPValueKind::data:
        return a.get_binary() == b.get_binary();
    case MCPValueKind::array: {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!sameJSONValue(a[i], b[i]))
                return false;
        }
        return true;
    }
    case MCPValueKind::object: {
        if (a.size() != b.size())
            return false;
        // Keys are unique within an object, so equal sizes plus each key of a found in b prove
        // that the key sets match; no second pass over b is needed.
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !sameJSONValue(*it, *other))
                return false;
        }
        return true;
    }
    }
    return false;
}

std::optional<std::int64_t> integerValue(const MCPValue& value)
{
    switch (kindOf(value)) {
    case MCPValueKind::integer:
        return value.get<std::int64_t>();
    case MCPValueKind::doubleNumber: {
        // Unsigned numbers above INT64_MAX land here too, as doubles at least 2^63: out of range.
        const double number = value.get<double>();
        // INT64_MAX has no exact double, but 2^63 has, so the upper bound is excluded with >=
        // while -2^63 itself is accepted. The check must come before the cast, which is undefined
        // for a double out of range. 1e2 gives 100; 3.5 truncates to 3, differs and gives nullopt.
        constexpr double limit = 9223372036854775808.0; // 2^63
        if (!std::isfinite(number) || std::trunc(number) != number || number < -limit || number >= limit)
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    default:
        return std::nullopt;
    }
}

} // namespace quaro
