#pragma once
// A JSON writer for texts that are compared and stored byte for byte: compact, keys of every
// object in byte order, integers exact to 64 bits, every "/" written as "\/", and characters
// outside ASCII as UTF-8. Any JSON reader reads the result back ("\/" is a valid escape).

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <expected>
#include <utility>
#include <variant>
#include <vector>

namespace tarvo {

class JsonValue;
using JsonArray = std::vector<JsonValue>;
// Written with its keys sorted; a key given twice is an error.
using JsonObject = std::vector<std::pair<QString, JsonValue>>;

class JsonValue {
public:
    JsonValue() = default; // null
    JsonValue(std::nullptr_t) {}
    JsonValue(bool value) : value_(value) {}
    JsonValue(int value) : value_(static_cast<std::int64_t>(value)) {}
    JsonValue(std::int64_t value) : value_(value) {}
    JsonValue(std::uint64_t value) : value_(value) {}
    JsonValue(double value) : value_(value) {}
    JsonValue(QString value) : value_(std::move(value)) {}
    JsonValue(const char* value) : value_(QString::fromUtf8(value)) {}
    JsonValue(JsonArray value) : value_(std::move(value)) {}
    JsonValue(JsonObject value) : value_(std::move(value)) {}

    using Storage = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, QString,
                                 JsonArray, JsonObject>;
    const Storage& storage() const { return value_; }

private:
    Storage value_;
};

namespace JsonWriter {

// Why a value has no JSON text: a string that is not valid UTF-16 (an unpaired surrogate, so no
// exact UTF-8), a number that is not finite, or a key that occurs twice in one object.
struct Error {
    QString message;
    bool operator==(const Error&) const = default;
};

std::expected<QByteArray, Error> write(const JsonValue& value);

} // namespace JsonWriter

} // namespace tarvo
