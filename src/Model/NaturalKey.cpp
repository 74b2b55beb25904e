#include "Model/NaturalKey.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <limits>

namespace tarvo::Scanner {

namespace {

bool isAsciiDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }

bool isAscii(QStringView s)
{
    return std::all_of(s.begin(), s.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// Orders two UTF-16 strings by Unicode scalar value. Plain code-unit order would put
// U+E000...U+FFFF after the surrogates that encode higher scalars, so those are moved up first.
int compareScalars(QStringView a, QStringView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t ca = a[i].unicode();
        char16_t cb = b[i].unicode();
        if (ca == cb)
            continue;
        if (ca >= 0xD800 && cb >= 0xD800) {
            ca = ca >= 0xE000 ? ca - 0x800 : ca + 0x2000;
            cb = cb >= 0xE000 ? cb - 0x800 : cb + 0x2000;
        }
        return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

std::weak_ordering toOrdering(int c)
{
    if (c < 0)
        return std::weak_ordering::less;
    if (c > 0)
        return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

NaturalToken makeToken(QStringView run, bool numeric)
{
    NaturalToken t;
    t.text = run.toString();
    t.numeric = numeric;
    if (numeric) {
        t.lower = t.text;
        t.composed = t.text;
        constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
        std::uint64_t value = 0;
        for (QChar c : run) {
            const std::uint64_t digit = c.unicode() - u'0';
            if (value > (max - digit) / 10) {
                value = 0; // too large: compares as 0 with its full digit count and text
                break;
            }
            value = value * 10 + digit;
        }
        t.value = value;
    } else if (isAscii(run)) {
        t.composed = t.text; // ASCII is already composed; the copies share one buffer
        t.lower = t.text.toLower();
    } else {
        t.composed = t.text.normalized(QString::NormalizationForm_C);
        t.lower = t.text.toLower().normalized(QString::NormalizationForm_C);
    }
    return t;
}

std::weak_ordering compareToken(const NaturalToken& a, const NaturalToken& b)
{
    if (a.numeric && b.numeric) {
        if (a.value != b.value)
            return a.value < b.value ? std::weak_ordering::less : std::weak_ordering::greater;
        if (a.text.size() != b.text.size()) // 7 before 07 before 007
            return a.text.size() < b.text.size() ? std::weak_ordering::less : std::weak_ordering::greater;
        return toOrdering(compareScalars(a.text, b.text));
    }
    if (a.numeric != b.numeric)
        return a.numeric ? std::weak_ordering::less : std::weak_ordering::greater;
    if (const int c = compareScalars(a.lower, b.lower); c != 0)
        return toOrdering(c);
    return toOrdering(compareScalars(a.composed, b.composed));
}

} // namespace

QList<NaturalToken> NaturalKey::tokenize(QStringView string)
{
    QList<NaturalToken> tokens;
    if (string.isEmpty())
        return tokens;

    if (isAscii(string)) {
        // Outside ASCII's CR LF pair every ASCII character is a cluster of its own, and CR LF
        // holds no digit, so each character can be classed on its own.
        qsizetype start = 0;
        bool digit = isAsciiDigit(string[0]);
        for (qsizetype i = 1; i < string.size(); ++i) {
            const bool d = isAsciiDigit(string[i]);
            if (d != digit) {
                tokens.append(makeToken(string.sliced(start, i - start), digit));
                start = i;
                digit = d;
            }
        }
        tokens.append(makeToken(string.sliced(start), digit));
        return tokens;
    }

    const QString copy = string.toString();
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, copy);
    qsizetype runStart = 0;
    qsizetype clusterStart = 0;
    bool runDigit = false;
    bool first = true;
    for (qsizetype end = clusters.toNextBoundary(); end != -1 && end <= copy.size();
         end = clusters.toNextBoundary()) {
        if (end == clusterStart)
            continue;
        const bool digit = end - clusterStart == 1 && isAsciiDigit(copy[clusterStart]);
        if (first) {
            runDigit = digit;
            first = false;
        } else if (digit != runDigit) {
            tokens.append(makeToken(QStringView(copy).sliced(runStart, clusterStart - runStart), runDigit));
            runStart = clusterStart;
            runDigit = digit;
        }
        clusterStart = end;
    }
    if (runStart < copy.size())
        tokens.append(makeToken(QStringView(copy).sliced(runStart), runDigit));
    return tokens;
}

std::weak_ordering NaturalKey::compareTokens(const QList<NaturalToken>& a, const QList<NaturalToken>& b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i)
        if (const std::weak_ordering c = compareToken(a[i], b[i]); c != 0)
            return c;
    if (a.size() == b.size())
        return std::weak_ordering::equivalent;
    return a.size() < b.size() ? std::weak_ordering::less : std::weak_ordering::greater;
}

std::weak_ordering naturalOrder(QStringView a, QStringView b) { return NaturalKey(a) <=> NaturalKey(b); }

} // namespace tarvo::Scanner
