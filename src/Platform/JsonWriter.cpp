/*
 * Turns a JsonValue tree into compact JSON text that is the same for the same members in whatever
 * order they were given. write starts the recursion in writeValue, which picks the form by the
 * type the variant holds and goes down through arrays and writeObject, appending to one shared
 * buffer. A value without a JSON text throws Failed from whatever depth it sits at; write turns
 * that into an Error and drops the partial text.
 */
#include "Platform/JsonWriter.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tarvo::JsonWriter {

namespace {

struct Failed {
    QString message;
};

void writeString(QByteArray& out, const QString& text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out.append('"');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const char16_t u = c.unicode();
        // A pair is encoded as one character of four UTF-8 bytes, because its halves have no UTF-8
        // form of their own. The extra step of i skips the low half.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out.append(QStringView(text).mid(i, 2).toUtf8());
            ++i;
            continue;
        }
        if (c.isSurrogate())
            throw Failed{QStringLiteral("string holds an unpaired surrogate")};
        switch (u) {
        case u'"':
            out.append("\\\"");
            continue;
        case u'\\':
            out.append("\\\\");
            continue;
        case u'/':
            out.append("\\/");
            continue;
        case u'\n':
            out.append("\\n");
            continue;
        case u'\r':
            out.append("\\r");
            continue;
        case u'\t':
            out.append("\\t");
            continue;
        case u'\b':
            out.append("\\b");
            continue;
        case u'\f':
            out.append("\\f");
            continue;
        default:
            break;
        }
        if (u < 0x20) {
            out.append("\\u00");
            out.append(hex[u >> 4]);
            out.append(hex[u & 0xf]);
        } else if (u < 0x80) {
            out.append(static_cast<char>(u));
        } else {
            out.append(QStringView(&c, 1).toUtf8());
        }
    }
    out.append('"');
}

void writeValue(QByteArray& out, const JsonValue& value);

void writeObject(QByteArray& out, const JsonObject& object)
{
    struct Member {
        QByteArray sortKey; // the key's UTF-8 bytes
        QByteArray encodedKey;
        const JsonValue* value;
    };
    std::vector<Member> members;
    members.reserve(object.size());
    for (const auto& [key, member] : object) {
        QByteArray encodedKey;
        writeString(encodedKey, key); // refuses a key without exact UTF-8 first
        // toUtf8 puts a substitute in place of an unpaired surrogate, so two different keys could
        // become equal here had writeString not thrown first.
        members.push_back({key.toUtf8(), std::move(encodedKey), &member});
    }
    // The order is that of the unescaped bytes: "a/b" comes before "aA" because 0x2f is below
    // 0x41, although the slash is written as a backslash (0x5c) and a slash.
    std::sort(members.begin(), members.end(),
              [](const Member& a, const Member& b) { return a.sortKey < b.sortKey; });
    out.append('{');
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0) {
            // Equal keys are neighbours after the sort, so one look back finds a duplicate.
            if (members[i].sortKey == members[i - 1].sortKey)
                throw Failed{QStringLiteral("duplicate key ") + QString::fromUtf8(members[i].sortKey)};
            out.append(',');
        }
        out.append(members[i].encodedKey);
        out.append(':');
        writeValue(out, *members[i].value);
    }
    out.append('}');
}

void writeValue(QByteArray& out, const JsonValue& value)
{
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
                out.append("null");
            } else if constexpr (std::is_same_v<T, bool>) {
                out.append(v ? "true" : "false");
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                out.append(QByteArray::number(static_cast<qlonglong>(v)));
            } else if constexpr (std::is_same_v<T, std::uint64_t>) {
                out.append(QByteArray::number(static_cast<qulonglong>(v)));
            } else if constexpr (std::is_same_v<T, double>) {
                if (!std::isfinite(v))
                    throw Failed{QStringLiteral("number is not finite")};
                char buffer[32];
                // Without a precision, to_chars gives the shortest text that reads back as the
                // same double, whatever the locale: 0.1 stays 0.1 and 1.0 becomes 1. A double
                // needs at most 24 characters this way, so the buffer cannot run out.
                const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
                out.append(buffer, result.ptr - buffer);
            } else if constexpr (std::is_same_v<T, QString>) {
                writeString(out, v);
            } else if constexpr (std::is_same_v<T, JsonArray>) {
                out.append('[');
                for (std::size_t i = 0; i < v.size(); ++i) {
                    if (i > 0)
                        out.append(',');
                    writeValue(out, v[i]);
                }
                out.append(']');
            } else {
                writeObject(out, v);
            }
        },
        value.storage());
}

} // namespace

std::expected<QByteArray, Error> write(const JsonValue& value)
{
    QByteArray out;
    try {
        writeValue(out, value);
    } catch (const Failed& failed) {
        return std::unexpected(Error{failed.message});
    }
    return out;
}

} // namespace tarvo::JsonWriter
