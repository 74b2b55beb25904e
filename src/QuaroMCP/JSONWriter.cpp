/*
 * Turns a JSON value into text by walking it recursively and appending to a single string. Both
 * write functions use the same Writer template, once for each kind of object ordering. When a
 * value has no JSON form, fail stores a message and false travels up through each level, so run
 * returns the message and the partial text is dropped. A Writer serves one value, because run
 * moves its buffer out.
 */
#include "QuaroMCP/JSONWriter.h"

#include "QuaroMCP/UTF8.h"

#include <charconv>
#include <cmath>

namespace quaro::JSONWriter {

namespace {

template <class Json> class Writer {
public:
    explicit Writer(Style style) : style_(style) {}

    std::expected<std::string, std::string> run(const Json& value)
    {
        if (!writeValue(value, 0))
            return std::unexpected(error_);
        return std::move(out_);
    }

private:
    // Returns false in every case, so that a caller can record the message and stop in one
    // statement.
    bool fail(std::string message)
    {
        error_ = std::move(message);
        return false;
    }

    // Adds nothing in compact style, which lets the array and object code call it without asking
    // for the style. In pretty style depth 2 gives a line break and four spaces.
    void newline(int depth)
    {
        if (style_ != Style::pretty)
            return;
        out_ += '\n';
        out_.append(static_cast<std::size_t>(depth) * 2, ' ');
    }

    bool writeValue(const Json& value, int depth)
    {
        using T = typename Json::value_t;
        switch (value.type()) {
        case T::null:
        // A discarded value, which a parse without exceptions returns for bad input, comes out as
        // null and cannot be told from a real null in the text.
        case T::discarded:
            out_ += "null";
            return true;
        case T::boolean:
            out_ += value.template get<bool>() ? "true" : "false";
            return true;
        case T::number_integer:
            out_ += std::to_string(value.template get<std::int64_t>());
            return true;
        case T::number_unsigned:
            out_ += std::to_string(value.template get<std::uint64_t>());
            return true;
        case T::number_float: {
            double number = value.template get<double>();
            // Without this test to_chars would succeed and write "inf" or "nan", which no JSON
            // parser has to accept.
            if (!std::isfinite(number))
                return fail("a number that is not finite has no JSON form");
            char buffer[64];
            // This form of to_chars gives the shortest text that reads back as the same double and
            // does not depend on the locale. The longest such text has 24 characters, so the
            // buffer is ample. A whole number gets no fraction: 1.0 is written as "1".
            auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
            if (ec != std::errc())
                return fail("a number could not be written");
            out_.append(buffer, end);
            return true;
        }
        case T::string: {
            const auto& text = value.template get_ref<const std::string&>();
            // Checked here because appendString copies bytes without validating them.
            if (!UTF8::isValid(text))
                return fail("a string is not valid UTF-8");
            appendString(out_, text);
            return true;
        }
        case T::binary:
            return fail("binary data has no JSON form");
        case T::array: {
            // Handled apart so that pretty style keeps the brackets of an empty array together
            // instead of on two lines.
            if (value.empty()) {
                out_ += "[]";
                return true;
            }
            out_ += '[';
            bool first = true;
            for (const auto& element : value) {
                // The comma goes before each element but the first, so none trails at the end. In
                // pretty style the array [1,2] becomes "[", then "1," and "2" on lines indented by
                // two spaces, then "]" on its own line.
                if (!first)
                    out_ += ',';
                first = false;
                newline(depth + 1);
                if (!writeValue(element, depth + 1))
                    return false;
            }
            newline(depth);
            out_ += ']';
            return true;
        }
        case T::object: {
            if (value.empty()) {
                out_ += "{}";
                return true;
            }
            out_ += '{';
            bool first = true;
            // The iterator is used instead of a range loop because it gives the member's name as
            // well as its value.
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first)
                    out_ += ',';
                first = false;
                newline(depth + 1);
                if (!UTF8::isValid(it.key()))
                    return fail("a member name is not valid UTF-8");
                appendString(out_, it.key());
                out_ += style_ == Style::pretty ? " : " : ":";
                if (!writeValue(it.value(), depth + 1))
                    return false;
            }
            newline(depth);
            out_ += '}';
            return true;
        }
        }
        // The cases above cover the library's value types, so this is reached only for a value
        // outside the enumeration.
        return fail("unknown JSON value");
    }

    Style style_;
    std::string out_;
    std::string error_;
};

} // namespace

// Works byte by byte, which is enough for UTF-8: the characters escaped here are all ASCII, and
// the bytes of a longer sequence are 0x80 or above. The caller answers for the text being valid.
void appendString(std::string& out, std::string_view utf8)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (char c : utf8) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out += hex[(c >> 4) & 0x0F];
                out += hex[c & 0x0F];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

std::expected<std::string, std::string> write(const nlohmann::json& value, Style style)
{
    return Writer<nlohmann::json>(style).run(value);
}

std::expected<std::string, std::string> write(const nlohmann::ordered_json& value, Style style)
{
    return Writer<nlohmann::ordered_json>(style).run(value);
}

} // namespace quaro::JSONWriter
