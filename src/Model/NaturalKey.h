#pragma once
// The natural order of names and paths: IMG_9 before IMG_10, DSC_0042 before DSC_0100.
//
// A string is cut once into alternating runs of ASCII digits and of everything else; keys are
// then compared as often as needed without building strings. The order never consults the
// user's locale or collation, so the same names sort the same way on every machine.

#include <QList>
#include <QString>
#include <QStringView>

#include <compare>
#include <cstdint>
#include <string>

namespace tarvo::Scanner {

// One run of a string, as a view into the key that holds it (valid while that key lives).
// A character is an extended grapheme cluster; it is a digit only when it is exactly one scalar
// U+0030...U+0039, so other scripts' digits, full-width digits and a digit carrying a combining
// mark belong to the surrounding non-digit run.
struct NaturalToken {
    QStringView text;  // the run exactly as in the input
    QStringView lower; // non-digit run: lower-cased (locale-independent), composed; digit run: the text
    bool numeric = false;
    std::uint64_t value = 0; // digit run: its decimal value, or 0 when it does not fit in 64 bits
};

class NaturalKey {
public:
    NaturalKey() = default;
    explicit NaturalKey(QStringView string);

    // The runs of the string, in order; concatenating their texts gives the string back.
    QList<NaturalToken> tokens() const;

    // Appends this key's sort key (see appendNaturalSortKey).
    void appendSortKey(std::string& out) const;

    // less: a sorts before b; equivalent: the strings are the same up to canonical equivalence.
    friend std::weak_ordering operator<=>(const NaturalKey& a, const NaturalKey& b)
    {
        return compareTokens(a, b);
    }
    friend bool operator==(const NaturalKey& a, const NaturalKey& b)
    {
        return compareTokens(a, b) == std::weak_ordering::equivalent;
    }

private:
    // Offsets into the three buffers below.
    struct Run {
        qint32 textBegin = 0, textLength = 0;
        qint32 lowerBegin = 0, lowerLength = 0;
        qint32 composedBegin = 0, composedLength = 0;
        bool numeric = false;
        std::uint64_t value = 0;
    };

    void tokenize(QStringView string);
    void appendRun(QStringView run, bool numeric, bool ascii);
    static std::weak_ordering compareTokens(const NaturalKey& a, const NaturalKey& b);
    static std::weak_ordering compareRun(const NaturalKey& a, const Run& ra, const NaturalKey& b,
                                         const Run& rb);

    // All implicitly shared, so copying a key is cheap. For ASCII input the three share one buffer
    // where nothing changes.
    QString text_;     // the input
    QString lower_;    // the runs' lower-case composed forms
    QString composed_; // the runs' composed forms, for telling canonically equivalent runs apart
    QList<Run> runs_;
};

// Appends to `out` a byte string whose plain byte order (as std::string_view compares) is the
// natural order of `string`: equal bytes for equivalent strings, smaller bytes for the string
// that sorts first. A sort compares these with memcmp instead of walking runs, and an ASCII
// string, the usual path, is encoded in one pass without being cut into a key first.
void appendNaturalSortKey(QStringView string, std::string& out);
// The same for a plain ASCII string, which is encoded in one pass without being cut into a key;
// false, with nothing appended, for any other string.
bool appendAsciiNaturalSortKey(QStringView string, std::string& out);

// The natural order of two strings: less when `a` sorts first.
std::weak_ordering naturalOrder(QStringView a, QStringView b);

// True when `a` sorts strictly before `b`.
inline bool naturalCompare(QStringView a, QStringView b)
{
    return naturalOrder(a, b) < 0;
}

} // namespace tarvo::Scanner
