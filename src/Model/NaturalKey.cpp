#include "Model/NaturalKey.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cstring>
#include <limits>

namespace tarvo::Scanner {

namespace {

bool isAsciiDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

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

template <class T> std::weak_ordering orderOf(T a, T b)
{
    if (a == b)
        return std::weak_ordering::equivalent;
    return a < b ? std::weak_ordering::less : std::weak_ordering::greater;
}

std::uint64_t decimalValue(QStringView digits)
{
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (QChar c : digits) {
        const std::uint64_t digit = c.unicode() - u'0';
        if (value > (max - digit) / 10)
            return 0; // too large: compares as 0 with its full digit count and text
        value = value * 10 + digit;
    }
    return value;
}

// Sort keys. Each run is a tag byte (digits before other text, as the runs compare) followed by
// a body that decides the comparison within the run and ends where the run ends, so comparing
// two keys byte by byte compares their runs pair by pair and a key that runs out first is the
// shorter list.
constexpr char numericTag = 1;
constexpr char textTag = 2;

// An unsigned number as its count of significant bytes and then those bytes, most significant
// first: a longer count is a larger number, so the bytes sort as the numbers do.
void appendNumber(std::string& out, std::uint64_t value)
{
    int bytes = 0;
    for (std::uint64_t v = value; v != 0; v >>= 8)
        ++bytes;
    out.push_back(static_cast<char>(bytes));
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// A digit run: value, then digit count; only runs too long for 64 bits (which all read as 0) can
// still tie there, and their digits, one byte each, finish the comparison.
void appendNumericRun(std::string& out, QStringView digits, std::uint64_t value)
{
    out.push_back(numericTag);
    appendNumber(out, value);
    appendNumber(out, static_cast<std::uint64_t>(digits.size()));
    if (digits.size() >= 20)
        for (QChar c : digits)
            out.push_back(static_cast<char>(c.unicode()));
}

// One UTF-16 unit in the order compareScalars gives it, plus one so that 0 can end a string, in
// UTF-8's layout, whose bytes sort as the numbers they encode.
void appendUnit(std::string& out, char16_t unit)
{
    std::uint32_t v = unit;
    if (v >= 0xE000)
        v -= 0x800;
    else if (v >= 0xD800)
        v += 0x2000;
    v += 1;
    if (v < 0x80) {
        out.push_back(static_cast<char>(v));
    } else if (v < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (v >> 6)));
        out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
    } else if (v < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (v >> 12)));
        out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (v >> 18)));
        out.push_back(static_cast<char>(0x80 | ((v >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
    }
}

// Another run: its lower-case form, then its composed form, each ended by a 0.
void appendTextRun(std::string& out, QStringView lower, QStringView composed)
{
    const auto plain = [](QStringView run) {
        return std::all_of(run.begin(), run.end(), [](QChar c) { return c.unicode() < 0x7F; });
    };
    if (plain(lower) && plain(composed)) {
        // Every unit is one byte: written in one go.
        const std::size_t at = out.size();
        out.resize(at + 3 + static_cast<std::size_t>(lower.size() + composed.size()));
        char* next = out.data() + at;
        *next++ = textTag;
        for (const QChar c : lower)
            *next++ = static_cast<char>(c.unicode() + 1);
        *next++ = 0;
        for (const QChar c : composed)
            *next++ = static_cast<char>(c.unicode() + 1);
        *next = 0;
        return;
    }
    out.push_back(textTag);
    for (QChar c : lower)
        appendUnit(out, c.unicode());
    out.push_back(0);
    for (QChar c : composed)
        appendUnit(out, c.unicode());
    out.push_back(0);
}

char16_t asciiLower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}

} // namespace

NaturalKey::NaturalKey(QStringView string)
{
    tokenize(string);
}

void NaturalKey::appendRun(QStringView run, bool numeric, bool ascii)
{
    Run r;
    r.textBegin = static_cast<qint32>(run.data() - text_.constData());
    r.textLength = static_cast<qint32>(run.size());
    r.numeric = numeric;
    if (numeric)
        r.value = decimalValue(run);
    if (ascii) {
        // Lower-casing ASCII keeps every offset, and ASCII is already composed.
        r.lowerBegin = r.composedBegin = r.textBegin;
        r.lowerLength = r.composedLength = r.textLength;
    } else {
        const QString composed =
            numeric ? run.toString() : run.toString().normalized(QString::NormalizationForm_C);
        const QString lower =
            numeric ? composed : run.toString().toLower().normalized(QString::NormalizationForm_C);
        r.composedBegin = static_cast<qint32>(composed_.size());
        r.composedLength = static_cast<qint32>(composed.size());
        composed_ += composed;
        r.lowerBegin = static_cast<qint32>(lower_.size());
        r.lowerLength = static_cast<qint32>(lower.size());
        lower_ += lower;
    }
    runs_.append(r);
}

void NaturalKey::tokenize(QStringView string)
{
    text_ = string.toString();
    if (text_.isEmpty())
        return;
    const QStringView text(text_);

    if (isAscii(text)) {
        // Outside the CR LF pair every ASCII character is a cluster of its own, and CR LF holds
        // no digit, so each character can be classed on its own.
        lower_ = text_.toLower(); // shares text_ when nothing changes
        composed_ = text_;
        qsizetype runs = 1;
        for (qsizetype i = 1; i < text.size(); ++i)
            runs += isAsciiDigit(text[i]) != isAsciiDigit(text[i - 1]);
        runs_.reserve(runs);
        qsizetype start = 0;
        bool digit = isAsciiDigit(text[0]);
        for (qsizetype i = 1; i < text.size(); ++i) {
            const bool d = isAsciiDigit(text[i]);
            if (d != digit) {
                appendRun(text.sliced(start, i - start), digit, true);
                start = i;
                digit = d;
            }
        }
        appendRun(text.sliced(start), digit, true);
        return;
    }

    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text_);
    qsizetype runStart = 0;
    qsizetype clusterStart = 0;
    bool runDigit = false;
    for (qsizetype end = clusters.toNextBoundary(); end > 0 && end <= text.size();
         end = clusters.toNextBoundary()) {
        const bool digit = end - clusterStart == 1 && isAsciiDigit(text[clusterStart]);
        if (clusterStart == 0) {
            runDigit = digit;
        } else if (digit != runDigit) {
            appendRun(text.sliced(runStart, clusterStart - runStart), runDigit, false);
            runStart = clusterStart;
            runDigit = digit;
        }
        clusterStart = end;
    }
    if (runStart < text.size())
        appendRun(text.sliced(runStart), runDigit, false);
}

QList<NaturalToken> NaturalKey::tokens() const
{
    QList<NaturalToken> out;
    out.reserve(runs_.size());
    for (const Run& r : runs_)
        out.append({QStringView(text_).sliced(r.textBegin, r.textLength),
                    QStringView(lower_).sliced(r.lowerBegin, r.lowerLength), r.numeric, r.value});
    return out;
}

void NaturalKey::appendSortKey(std::string& out) const
{
    for (const Run& r : runs_) {
        if (r.numeric)
            appendNumericRun(out, QStringView(text_).sliced(r.textBegin, r.textLength), r.value);
        else
            appendTextRun(out, QStringView(lower_).sliced(r.lowerBegin, r.lowerLength),
                          QStringView(composed_).sliced(r.composedBegin, r.composedLength));
    }
}

void appendNaturalSortKey(QStringView string, std::string& out)
{
    if (!appendAsciiNaturalSortKey(string, out))
        NaturalKey(string).appendSortKey(out);
}

bool appendAsciiNaturalSortKey(QStringView string, std::string& out)
{
    if (!isAscii(string))
        return false;
    // ASCII is already composed and every character is a cluster of its own (as in tokenize).
    // Below 0x7F a unit's code plus one is one byte, so a text run is written straight out.
    qsizetype start = 0;
    while (start < string.size()) {
        const bool digit = isAsciiDigit(string[start]);
        qsizetype end = start + 1;
        while (end < string.size() && isAsciiDigit(string[end]) == digit)
            ++end;
        const QStringView run = string.sliced(start, end - start);
        if (digit) {
            appendNumericRun(out, run, decimalValue(run));
        } else {
            const std::size_t at = out.size();
            out.resize(at + 3 + 2 * static_cast<std::size_t>(run.size()));
            char* lower = out.data() + at;
            char* exact = lower + 1 + run.size() + 1;
            *lower++ = textTag;
            bool plain = true;
            for (const QChar c : run) {
                const char16_t u = c.unicode();
                plain = plain && u < 0x7F;
                *lower++ = static_cast<char>(asciiLower(u) + 1);
                *exact++ = static_cast<char>(u + 1);
            }
            *lower = 0;
            *exact = 0;
            if (!plain) { // a DEL takes two bytes: the general encoder
                out.resize(at);
                appendTextRun(out, run.toString().toLower(), run);
            }
        }
        start = end;
    }
    return true;
}

std::weak_ordering NaturalKey::compareRun(const NaturalKey& a, const Run& ra, const NaturalKey& b,
                                          const Run& rb)
{
    const QStringView ta = QStringView(a.text_).sliced(ra.textBegin, ra.textLength);
    const QStringView tb = QStringView(b.text_).sliced(rb.textBegin, rb.textLength);
    if (ra.numeric && rb.numeric) {
        if (ra.value != rb.value)
            return orderOf(ra.value, rb.value);
        if (ra.textLength != rb.textLength) // 7 before 07 before 007
            return orderOf(ra.textLength, rb.textLength);
        return toOrdering(compareScalars(ta, tb));
    }
    if (ra.numeric != rb.numeric)
        return ra.numeric ? std::weak_ordering::less : std::weak_ordering::greater;
    // The common case of a shared folder prefix: identical text is equal in every respect.
    if (ta.size() == tb.size() && std::memcmp(ta.data(), tb.data(), static_cast<size_t>(ta.size()) * 2) == 0)
        return std::weak_ordering::equivalent;
    const QStringView la = QStringView(a.lower_).sliced(ra.lowerBegin, ra.lowerLength);
    const QStringView lb = QStringView(b.lower_).sliced(rb.lowerBegin, rb.lowerLength);
    if (const int c = compareScalars(la, lb); c != 0)
        return toOrdering(c);
    return toOrdering(compareScalars(QStringView(a.composed_).sliced(ra.composedBegin, ra.composedLength),
                                     QStringView(b.composed_).sliced(rb.composedBegin, rb.composedLength)));
}

std::weak_ordering NaturalKey::compareTokens(const NaturalKey& a, const NaturalKey& b)
{
    const qsizetype n = std::min(a.runs_.size(), b.runs_.size());
    for (qsizetype i = 0; i < n; ++i)
        if (const std::weak_ordering c = compareRun(a, a.runs_[i], b, b.runs_[i]); c != 0)
            return c;
    return orderOf(a.runs_.size(), b.runs_.size());
}

std::weak_ordering naturalOrder(QStringView a, QStringView b)
{
    return NaturalKey(a) <=> NaturalKey(b);
}

} // namespace tarvo::Scanner
