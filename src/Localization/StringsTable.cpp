/*
 * Turns the raw bytes of a strings table into a hash, or into nothing at the first thing that
 * breaks the grammar. parse picks the encoding from the leading bytes, decodes the whole input and
 * hands the text to a Parser, whose run loops over key, equals sign, value and semicolon until the
 * text ends. The helpers share one position, i_, which only moves forward; a failing helper leaves
 * it where it stopped, since run gives up at once and tries no other reading.
 */
#include "Localization/StringsTable.h"

#include <QStringDecoder>

namespace tarvo::StringsTable {

namespace {

// Keeps a reference to the text, not a copy, so the string given must outlive the parser; parse
// holds it in a local for the length of run.
class Parser {
public:
    explicit Parser(const QString& text) : s_(text) {}

    std::optional<QHash<QString, QString>> run()
    {
        QHash<QString, QString> table;
        for (;;) {
            if (!skipSpaceAndComments())
                return std::nullopt;
            // The end is accepted only here, before a key. Text with nothing but spaces and
            // comments therefore gives an empty table, while an end after a key or a value fails
            // in take or string.
            if (atEnd())
                return table;
            std::optional<QString> key = string();
            if (!key || !skipSpaceAndComments() || !take(u'='))
                return std::nullopt;
            if (!skipSpaceAndComments())
                return std::nullopt;
            std::optional<QString> value = string();
            if (!value || !skipSpaceAndComments() || !take(u';'))
                return std::nullopt;
            // A key that occurs twice keeps its last value, as insert replaces.
            table.insert(*key, *value);
        }
    }

private:
    bool atEnd() const { return i_ >= s_.size(); }
    char16_t peek(qsizetype ahead = 0) const { return i_ + ahead < s_.size() ? s_[i_ + ahead].unicode() : 0; }

    bool take(char16_t c)
    {
        // peek gives 0 past the end, so the atEnd test matters only when c itself is 0.
        if (peek() != c || atEnd())
            return false;
        ++i_;
        return true;
    }

    // False on a comment that never ends.
    bool skipSpaceAndComments()
    {
        while (!atEnd()) {
            const QChar c = s_[i_];
            if (c.isSpace()) {
                ++i_;
            } else if (c == u'/' && peek(1) == u'*') {
                const qsizetype end = s_.indexOf(QLatin1String("*/"), i_ + 2);
                if (end < 0)
                    return false;
                i_ = end + 2;
            } else if (c == u'/' && peek(1) == u'/') {
                while (!atEnd() && s_[i_] != u'\n')
                    ++i_;
            } else {
                break;
            }
        }
        return true;
    }

    static bool isUnquoted(char16_t c)
    {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
               c == u'_' || c == u'$' || c == u'+' || c == u'/' || c == u':' || c == u'.' || c == u'-';
    }

    static int hexDigit(char16_t c)
    {
        if (c >= u'0' && c <= u'9')
            return c - u'0';
        if (c >= u'a' && c <= u'f')
            return c - u'a' + 10;
        if (c >= u'A' && c <= u'F')
            return c - u'A' + 10;
        return -1;
    }

    std::optional<QString> string()
    {
        if (atEnd())
            return std::nullopt;
        if (peek() != u'"') {
            // Without an opening quote the word runs as far as isUnquoted allows. An empty run is
            // an error, so a missing value is never read as empty text.
            const qsizetype start = i_;
            while (!atEnd() && isUnquoted(peek()))
                ++i_;
            if (i_ == start)
                return std::nullopt;
            return s_.mid(start, i_ - start);
        }
        ++i_;
        QString out;
        while (!atEnd()) {
            const char16_t c = s_[i_++].unicode();
            if (c == u'"')
                return out;
            if (c != u'\\') {
                out.append(QChar(c));
                continue;
            }
            if (atEnd())
                return std::nullopt;
            const char16_t e = s_[i_++].unicode();
            switch (e) {
            case u'n':
                out.append(u'\n');
                break;
            case u't':
                out.append(u'\t');
                break;
            case u'r':
                out.append(u'\r');
                break;
            case u'a':
                out.append(u'\a');
                break;
            case u'b':
                out.append(u'\b');
                break;
            case u'f':
                out.append(u'\f');
                break;
            case u'v':
                out.append(u'\v');
                break;
            case u'U':
            case u'u': {
                char16_t unit = 0;
                for (int k = 0; k < 4; ++k) {
                    const int d = hexDigit(peek());
                    if (d < 0)
                        return std::nullopt;
                    unit = static_cast<char16_t>(unit * 16 + d);
                    ++i_;
                }
                out.append(QChar(unit));
                break;
            }
            default:
                if (e >= u'0' && e <= u'7') {
                    int value = e - u'0';
                    // Up to two more octal digits follow the first: \101 gives 1, 8, 65. The
                    // largest, \777, is 511 and fits a char16_t.
                    for (int k = 0; k < 2 && peek() >= u'0' && peek() <= u'7'; ++k)
                        value = value * 8 + (s_[i_++].unicode() - u'0');
                    out.append(QChar(static_cast<char16_t>(value)));
                } else {
                    out.append(QChar(e)); // \" \\ \' and any other escaped character stand for themselves
                }
            }
        }
        return std::nullopt; // unterminated
    }

    const QString& s_;
    qsizetype i_ = 0;
};

} // namespace

std::optional<QHash<QString, QString>> parse(const QByteArray& bytes)
{
    QStringDecoder::Encoding encoding = QStringDecoder::Utf8;
    if (bytes.startsWith("\xFF\xFE"))
        encoding = QStringDecoder::Utf16LE;
    else if (bytes.startsWith("\xFE\xFF"))
        encoding = QStringDecoder::Utf16BE;
    QStringDecoder decoder(encoding); // drops a leading byte-order mark
    // Storing the result as a QString makes the decoding happen here, before hasError is asked.
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return Parser(text).run();
}

} // namespace tarvo::StringsTable
