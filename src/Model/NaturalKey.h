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

namespace tarvo::Scanner {

// One run of a string. A character is an extended grapheme cluster; it is a digit only when it
// is exactly one scalar U+0030...U+0039, so other scripts' digits, full-width digits and a digit
// carrying a combining mark belong to the surrounding non-digit run.
struct NaturalToken {
    QString text;  // the run exactly as in the input
    QString lower; // non-digit run: lower-cased (locale-independent), composed; digit run: the text
    bool numeric = false;
    std::uint64_t value = 0; // digit run: its decimal value, or 0 when it does not fit in 64 bits
    QString composed;        // the text in composed form, for comparing canonically equivalent runs
};

class NaturalKey {
public:
    NaturalKey() = default;
    explicit NaturalKey(QStringView string) : tokens_(tokenize(string)) {}

    const QList<NaturalToken>& tokens() const { return tokens_; }

    // less: a sorts before b; equivalent: the strings are the same up to canonical equivalence.
    friend std::weak_ordering operator<=>(const NaturalKey& a, const NaturalKey& b)
    {
        return compareTokens(a.tokens_, b.tokens_);
    }
    friend bool operator==(const NaturalKey& a, const NaturalKey& b)
    {
        return compareTokens(a.tokens_, b.tokens_) == std::weak_ordering::equivalent;
    }

private:
    static QList<NaturalToken> tokenize(QStringView string);
    static std::weak_ordering compareTokens(const QList<NaturalToken>& a, const QList<NaturalToken>& b);

    QList<NaturalToken> tokens_; // implicitly shared: copying a key is cheap
};

// The natural order of two strings: less when `a` sorts first.
std::weak_ordering naturalOrder(QStringView a, QStringView b);

// True when `a` sorts strictly before `b`.
inline bool naturalCompare(QStringView a, QStringView b) { return naturalOrder(a, b) < 0; }

} // namespace tarvo::Scanner
