// The strict readers behind the table checks: the keys of a strings file, read independently of
// the strings parser, and the printf-style conversions of a value.

#include "QuaroUpdate/QuaroUpdateL10n.h"

#include <QRegularExpression>
#include <QSet>
#include <QTextBoundaryFinder>

namespace quaro::QuaroUpdateL10n {

namespace {

Failure syntax(qsizetype offset, const QString& expected)
{
    Failure f;
    f.kind = Failure::Kind::catalogSyntax;
    f.offset = offset;
    f.expected = expected;
    return f;
}

// Reads the keys of a strings file the strict way, independently of the strings parser, so that
// what one parser would quietly accept the other refuses. Positions are reported in characters
// (grapheme clusters) as a reader counts them in an editor.
class StringsCatalogScanner {
public:
    // Keeps a reference to the text instead of a copy, so the text must outlive the scanner.
    explicit StringsCatalogScanner(const QString& text) : s_(text) {}

    // Reads entries of the form "key" = "value"; until the text ends. Values are walked over for
    // their syntax and then dropped. An unquoted word or a missing last semicolon is a failure,
    // while a text of nothing but spaces and comments gives an empty list.
    std::expected<QStringList, Failure> scanKeys()
    {
        QStringList keys;
        if (auto skipped = skipTrivia(); !skipped)
            return std::unexpected(skipped.error());
        while (i_ < s_.size()) {
            const qsizetype keyStart = i_;
            auto key = quotedToken();
            if (!key)
                return std::unexpected(key.error());
            if (auto error = expect(u'=', QStringLiteral("'=' after localization key")))
                return std::unexpected(*error);
            if (auto skipped = skipTrivia(); !skipped)
                return std::unexpected(skipped.error());
            if (auto value = quotedToken(); !value)
                return std::unexpected(value.error());
            if (auto error = expect(u';', QStringLiteral("';' after localization value")))
                return std::unexpected(*error);
            // Decoded once the entry has been read to its semicolon, so a structural fault in the
            // entry is reported ahead of a bad escape in its key.
            auto decoded = decodeKeyToken(*key, keyStart);
            if (!decoded)
                return std::unexpected(decoded.error());
            keys.append(*decoded);
            if (auto skipped = skipTrivia(); !skipped)
                return std::unexpected(skipped.error());
        }
        return keys;
    }

private:
    // Counts the grapheme boundaries up to a UTF-16 offset. With "e", a combining accent and "x",
    // offset 2 gives 1, because the first two units form one character. It walks from the start of
    // the text, which is acceptable because it runs just when a failure is built.
    qsizetype characters(qsizetype utf16) const
    {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s_);
        qsizetype count = 0;
        while (finder.toNextBoundary() != -1 && finder.position() <= utf16)
            ++count;
        return count;
    }

    // Skips spaces and comments, then consumes the one character. The sense is the reverse of the
    // other readers: an empty result means success, a value is the failure.
    std::optional<Failure> expect(char16_t c, const QString& what)
    {
        if (auto skipped = skipTrivia(); !skipped)
            return skipped.error();
        if (i_ >= s_.size() || s_[i_] != c)
            return syntax(characters(i_), what);
        ++i_;
        return std::nullopt;
    }

    std::expected<void, Failure> skipTrivia()
    {
        while (i_ < s_.size()) {
            const QChar c = s_[i_];
            // The byte order mark does not count as a space for QChar, so it is named here;
            // otherwise a file that begins with one would fail at its first key.
            if (c.isSpace() || c == QChar(0xFEFF)) {
                ++i_;
            } else if (c == u'/' && i_ + 1 < s_.size() && s_[i_ + 1] == u'*') {
                const qsizetype end = s_.indexOf(QLatin1String("*/"), i_ + 2);
                if (end < 0)
                    return std::unexpected(syntax(characters(i_ + 2), QStringLiteral("closing '*/'")));
                i_ = end + 2;
            } else if (c == u'/' && i_ + 1 < s_.size() && s_[i_ + 1] == u'/') {
                // Leaves the line break for the next turn of the outer loop, which skips it as a
                // space. A comment that runs to the end of the text is accepted.
                while (i_ < s_.size() && s_[i_] != u'\n' && s_[i_] != u'\r')
                    ++i_;
            } else {
                break;
            }
        }
        return {};
    }

    // The token from its opening to its closing quote, both included.
    std::expected<QString, Failure> quotedToken()
    {
        if (i_ >= s_.size() || s_[i_] != u'"')
            return std::unexpected(syntax(characters(i_), QStringLiteral("quoted string")));
        const qsizetype start = i_++;
        while (i_ < s_.size()) {
            const QChar c = s_[i_];
            if (c == u'\\') {
                if (i_ + 1 >= s_.size())
                    return std::unexpected(
                        syntax(characters(s_.size()), QStringLiteral("escaped character")));
                // Steps over the backslash and the unit behind it together, so the quote in "a\"b"
                // does not end the token. Whether the escape has a meaning is not judged here; for
                // keys, decodeKeyToken does that.
                i_ += 2;
            } else if (c == u'\n' || c == u'\r') {
                return std::unexpected(
                    syntax(characters(i_), QStringLiteral("closing quote before newline")));
            } else if (c == u'"') {
                ++i_;
                return s_.mid(start, i_ - start);
            } else {
                ++i_;
            }
        }
        return std::unexpected(syntax(characters(s_.size()), QStringLiteral("closing quote")));
    }

    // The key as the strings parser reads it, so that both agree on every escape.
    std::expected<QString, Failure> decodeKeyToken(const QString& token, qsizetype keyStart) const
    {
        // The token still carries its quotes, so the added text turns it into a complete table
        // with one entry, whose key is then the decoded one. This needs the text services to be
        // set, or the process stops.
        const auto parsed = textServices().parseStringsTable((token + QStringLiteral(" = \"\";")).toUtf8());
        if (!parsed)
            return std::unexpected(
                syntax(characters(keyStart), QStringLiteral("valid key string escape syntax")));
        if (parsed->size() != 1)
            return std::unexpected(syntax(characters(keyStart), QStringLiteral("valid localization key")));
        return parsed->begin().key();
    }

    const QString& s_;
    qsizetype i_ = 0;
};

} // namespace

std::expected<QStringList, Failure> scanCatalogKeys(const QString& text)
{
    return StringsCatalogScanner(text).scanKeys();
}

std::expected<QStringList, Failure> scanUniqueCatalogKeys(const QString& text)
{
    // Compares decoded keys, so two spellings of a key that differ just in their escapes count as
    // duplicates.
    auto keys = scanCatalogKeys(text);
    if (!keys)
        return keys;
    QSet<QString> seen;
    // A set, so that a key found three times is still named once.
    QSet<QString> repeated;
    for (const QString& key : *keys)
        if (seen.contains(key))
            repeated.insert(key);
        else
            seen.insert(key);
    if (!repeated.isEmpty()) {
        Failure f;
        f.kind = Failure::Kind::duplicateKeys;
        f.keys = QStringList(repeated.cbegin(), repeated.cend());
        // QSet has no fixed order; sorting keeps the failure the same from run to run.
        f.keys.sort();
        return std::unexpected(f);
    }
    return keys;
}

// Works in two passes: the first collects the arguments in text order, the second assigns them to
// positions and checks that they agree. "%@ of %lld" gives 1 as "@" and 2 as "lld".
std::expected<FormatSignature, QString> printfSignature(const QString& value, bool rejectUnmatchedPercents)
{
    if (value.isEmpty())
        return FormatSignature{};
    // Groups: 1 value position, 2 and 3 starred width and its position, 4 width digits, 5 and 6
    // starred precision and its position, 7 precision digits, 8 length modifier, 9 conversion. The
    // code below relies on these numbers. A space is not accepted as a flag, so the percent in
    // "100% done" does not match.
    static const QRegularExpression pattern(
        QStringLiteral("%([1-9][0-9]*\\$)?[-+#0']*(?:(\\*([1-9][0-9]*\\$)?)|([0-9]+))?"
                       "(?:\\.(?:(\\*([1-9][0-9]*\\$)?)|([0-9]+)))?(hh|h|ll|l|j|z|t|L|q)?"
                       "([@diuoxXfFeEgGaAcCsSpn])"));

    struct Argument {
        std::optional<int> position;
        QString type;
    };
    QList<Argument> arguments;

    // A number of a group, within its limit; the group's own text without a trailing "$".
    auto number = [&](const QRegularExpressionMatch& match, int group, int limit,
                      const char* kind) -> std::expected<std::optional<int>, QString> {
        // An empty optional means the number was not written, which is different from a failure.
        if (!match.hasCaptured(group))
            return std::optional<int>{};
        QString digits = match.captured(group);
        if (digits.endsWith(u'$'))
            digits.chop(1);
        bool ok = false;
        // Digits too long for the type clear `ok` and fail like a number above the limit, instead
        // of wrapping. The limit itself still passes.
        const qlonglong parsed = digits.toLongLong(&ok);
        if (!ok || parsed > limit)
            return std::unexpected(QString::fromLatin1(kind) +
                                   QStringLiteral(" is out of the supported range at UTF-16 offset ") +
                                   QString::number(match.capturedStart(group)));
        return std::optional<int>(static_cast<int>(parsed));
    };

    qsizetype at = 0;
    for (;;) {
        const qsizetype percent = value.indexOf(u'%', at);
        if (percent < 0)
            break;
        // A doubled percent is literal text. Skipping both signs keeps "%%@" from being read as a
        // placeholder.
        if (percent + 1 < value.size() && value[percent + 1] == u'%') {
            at = percent + 2;
            continue;
        }
        // Anchored at this percent; without that, the match could begin at a later placeholder and
        // pass over a malformed one.
        const QRegularExpressionMatch match = pattern.match(value, percent, QRegularExpression::NormalMatch,
                                                            QRegularExpression::AnchorAtOffsetMatchOption);
        if (!match.hasMatch()) {
            if (rejectUnmatchedPercents)
                return std::unexpected(
                    QStringLiteral("unsupported or malformed percent sequence at UTF-16 offset ") +
                    QString::number(percent));
            // Moves on by one unit, so a later percent is still examined.
            at = percent + 1;
            continue;
        }
        // Written widths and precisions are checked for range but leave no trace in the signature:
        // "%5d" and "%d" give the same one.
        if (auto width = number(match, 4, 10000, "field width"); !width)
            return std::unexpected(width.error());
        if (auto precision = number(match, 7, 10000, "precision"); !precision)
            return std::unexpected(precision.error());
        // Starred arguments come before the value, width first, as printf takes them: "%*.*f"
        // gives 1 and 2 as "*" and 3 as "f".
        for (auto [star, position] : {std::pair{2, 3}, std::pair{5, 6}}) {
            if (!match.hasCaptured(star))
                continue;
            auto starPosition = number(match, position, 64, "argument position");
            if (!starPosition)
                return std::unexpected(starPosition.error());
            arguments.append({*starPosition, QStringLiteral("*")});
        }
        auto valuePosition = number(match, 1, 64, "argument position");
        if (!valuePosition)
            return std::unexpected(valuePosition.error());
        arguments.append({*valuePosition, match.captured(8) + match.captured(9)});
        at = match.capturedEnd(0);
    }

    bool positional = false;
    bool sequential = false;
    // One placeholder can set both flags: "%1$*d" has a numbered value but an unnumbered width,
    // and is refused.
    for (const Argument& argument : arguments)
        (argument.position ? positional : sequential) = true;
    if (positional && sequential)
        return std::unexpected(QStringLiteral("mixed positional and sequential arguments"));

    FormatSignature signature;
    for (qsizetype index = 0; index < arguments.size(); ++index) {
        // Unnumbered arguments take their place in the list, counted from 1. A position may repeat
        // with the same type, but "%1$@ %1$d" is refused. Gaps are kept: "%2$@" alone gives just
        // position 2.
        const int position = arguments[index].position.value_or(static_cast<int>(index) + 1);
        const QString& type = arguments[index].type;
        if (const auto it = signature.constFind(position); it != signature.cend() && *it != type)
            return std::unexpected(QStringLiteral("argument ") + QString::number(position) +
                                   QStringLiteral(" is both ") + *it + QStringLiteral(" and ") + type);
        signature.insert(position, type);
    }
    return signature;
}

} // namespace quaro::QuaroUpdateL10n
