/*
 * Expands printf-style placeholders in a text from a list of typed arguments. format() makes one
 * pass from left to right: it copies plain text, parses each placeholder, renders the chosen
 * argument with the locale and has pad() bring it to the width. A placeholder that cannot be
 * parsed, has no argument or meets a type its conversion does not take ends the call with nothing,
 * so no half-filled text comes out.
 */
#include "Localization/L10nFormat.h"

namespace tarvo::L10nFormat {

namespace {

// ASCII digits only, because readNumber() gets a digit's value by subtracting '0'.
bool isDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

// Reads a run of decimal digits; false when there is none or it is absurdly long.
bool readNumber(QStringView s, qsizetype& i, int& out)
{
    const qsizetype start = i;
    long long value = 0;
    while (i < s.size() && isDigit(s[i])) {
        value = value * 10 + (s[i].unicode() - u'0');
        // Checked at each digit, so a long run cannot overflow; 10000 itself still passes.
        if (value > 10000)
            return false;
        ++i;
    }
    out = static_cast<int>(value);
    return i > start;
}

QString pad(QString text, int width, bool left, bool zeros, const QLocale& locale)
{
    // A text already as wide as asked is returned whole, never cut.
    const qsizetype missing = width - text.size();
    if (missing <= 0)
        return text;
    if (left)
        return text + QString(missing, u' ');
    if (zeros) {
        // Zeros go between the sign and the digits: "-5" at width 4 becomes "-005".
        const qsizetype signs =
            (text.startsWith(locale.negativeSign()) || text.startsWith(u'-') || text.startsWith(u'+')) ? 1
                                                                                                       : 0;
        return text.left(signs) + locale.zeroDigit().repeated(missing) + text.mid(signs);
    }
    return QString(missing, u' ') + text;
}

} // namespace

std::optional<QString> format(QStringView fmt, std::span<const L10nArg> args, const QLocale& locale)
{
    QString out;
    out.reserve(fmt.size() + 16);
    size_t nextSequential = 0;
    bool sawPositional = false;
    bool sawSequential = false;

    qsizetype i = 0;
    while (i < fmt.size()) {
        const qsizetype percent = fmt.indexOf(u'%', i);
        if (percent < 0) {
            out += fmt.sliced(i);
            break;
        }
        out += fmt.sliced(i, percent - i);
        i = percent + 1;
        if (i >= fmt.size())
            return std::nullopt;
        if (fmt[i] == u'%') {
            out += u'%';
            ++i;
            continue;
        }

        // Optional "n$" argument position.
        std::optional<size_t> position;
        {
            // Looks ahead on a copy of the index, since digits are a position only when "$"
            // follows. "%2$d" picks the second argument; in "%05d" the index stays put and the
            // digits are read again as a flag and a width.
            qsizetype j = i;
            int n = 0;
            if (readNumber(fmt, j, n) && j < fmt.size() && fmt[j] == u'$') {
                if (n < 1)
                    return std::nullopt;
                position = static_cast<size_t>(n - 1);
                i = j + 1;
            }
        }

        bool left = false, zeros = false, plus = false, space = false;
        for (; i < fmt.size(); ++i) {
            const char16_t f = fmt[i].unicode();
            if (f == u'-')
                left = true;
            else if (f == u'0')
                zeros = true;
            else if (f == u'+')
                plus = true;
            else if (f == u' ')
                space = true;
            else
                break;
        }
        int width = 0;
        // A missing width is allowed, so readNumber() runs only when a digit is there and its
        // failure means a number too large.
        if (i < fmt.size() && isDigit(fmt[i]) && !readNumber(fmt, i, width))
            return std::nullopt;
        std::optional<int> precision;
        if (i < fmt.size() && fmt[i] == u'.') {
            ++i;
            int p = 0;
            if (i < fmt.size() && isDigit(fmt[i]) && !readNumber(fmt, i, p))
                return std::nullopt;
            // A "." without digits means precision 0, so "%.f" shows no decimals. Only the f
            // conversions use the precision.
            precision = p;
        }
        // Length modifiers only matter for C varargs; our arguments carry their own width.
        while (i < fmt.size() && QStringView(u"hlqzjtL").contains(fmt[i]))
            ++i;
        if (i >= fmt.size())
            return std::nullopt;
        const char16_t conversion = fmt[i++].unicode();

        size_t index = 0;
        if (position) {
            sawPositional = true;
            index = *position;
        } else {
            sawSequential = true;
            index = nextSequential++;
        }
        // Numbered and unnumbered placeholders cannot be mixed: "%1$d %d" fails at the second one.
        // Arguments that no placeholder uses are ignored.
        if ((sawPositional && sawSequential) || index >= args.size())
            return std::nullopt;
        const auto& value = args[index].value();

        QString piece;
        switch (conversion) {
        case u'@':
            if (!std::holds_alternative<QString>(value))
                return std::nullopt;
            piece = std::get<QString>(value);
            break;
        case u'd':
        case u'i':
        case u'u':
            // In the locale's digits, with its group separators ("1.234" in German).
            if (const auto* s = std::get_if<std::int64_t>(&value)) {
                // A negative count is refused rather than wrapped to a huge unsigned number.
                if (conversion == u'u' && *s < 0)
                    return std::nullopt;
                piece = locale.toString(qlonglong(*s));
            } else if (const auto* u = std::get_if<std::uint64_t>(&value)) {
                piece = locale.toString(qulonglong(*u));
            } else {
                return std::nullopt;
            }
            if (plus && !piece.startsWith(u'-'))
                piece.prepend(u'+');
            else if (space && !piece.startsWith(u'-'))
                piece.prepend(u' ');
            break;
        case u'f':
        case u'F': {
            const double* d = std::get_if<double>(&value);
            if (!d)
                return std::nullopt;
            QLocale numbers = locale;
            // Decimals drop the group separators that whole numbers keep, so 1234.5 has none.
            numbers.setNumberOptions(QLocale::OmitGroupSeparator);
            piece = numbers.toString(*d, 'f', precision.value_or(6));
            if (plus && *d >= 0)
                piece.prepend(u'+');
            break;
        }
        default:
            return std::nullopt;
        }
        // Left alignment overrides zero padding, and strings are padded with spaces only.
        out += pad(std::move(piece), width, left, zeros && !left && conversion != u'@', locale);
    }
    return out;
}

} // namespace tarvo::L10nFormat
