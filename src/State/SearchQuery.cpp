#include "State/SearchQuery.h"

namespace tarvo {
namespace {

bool isAscii(QStringView text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

// Whether the ASCII `name` holds `needle`, lower-case ASCII, letter case aside: what the
// case-insensitive search of the text library answers for these two, without its setup at every
// position, which costs more than the comparison when every photo's name is searched.
bool containsAsciiFolded(QStringView name, QStringView needle)
{
    const qsizetype size = name.size();
    const qsizetype length = needle.size();
    if (length == 0)
        return true;
    const char16_t* text = name.utf16();
    const char16_t* wanted = needle.utf16();
    const auto lower = [](char16_t c) {
        return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 0x20) : c;
    };
    for (qsizetype at = 0; at + length <= size; ++at) {
        qsizetype matched = 0;
        while (matched < length && lower(text[at + matched]) == wanted[matched])
            ++matched;
        if (matched == length)
            return true;
    }
    return false;
}

} // namespace

bool SearchQuery::hasFilenameNeedle() const
{
    for (QChar c : filename)
        if (!c.isSpace())
            return true;
    return false;
}

bool SearchQuery::isMonotoneNarrowing(const SearchQuery& old) const
{
    const QString oldNeedle = old.needle();
    if (!oldNeedle.isEmpty() && !needle().contains(oldNeedle, Qt::CaseSensitive))
        return false;
    if (old.captureFrom && (!captureFrom || *captureFrom < *old.captureFrom))
        return false;
    if (old.captureTo && (!captureTo || *captureTo > *old.captureTo))
        return false;
    return true;
}

namespace SearchFilter {

QString folded(QStringView text)
{
    if (isAscii(text))
        return text.toString().toLower();
    // Decompose so that accents become marks of their own, drop the marks, then fold case; the
    // fold comes last because decomposing can turn one capital into a capital and a mark.
    const QString decomposed = text.toString().normalized(QString::NormalizationForm_D);
    QString bare;
    bare.reserve(decomposed.size());
    for (QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing && c.category() != QChar::Mark_Enclosing)
            bare.append(c);
    return bare.toCaseFolded();
}

Matcher::Matcher(const SearchQuery& query)
    : folded_(folded(query.needle())), asciiNeedle_(isAscii(folded_)), from_(query.captureFrom),
      to_(query.captureTo)
{
}

bool Matcher::filenameMatches(QStringView filename) const
{
    if (folded_.isEmpty())
        return true;
    // Plain ASCII names, the usual camera names, need no folding of their own.
    if (isAscii(filename))
        return asciiNeedle_ ? containsAsciiFolded(filename, folded_)
                            : filename.contains(folded_, Qt::CaseInsensitive);
    return folded(filename).contains(folded_);
}

bool Matcher::matches(const Asset& asset) const
{
    return filenameMatches(asset.filename) && captureTimeMatches(asset.captureTime, from_, to_);
}

bool filenameMatches(QStringView filename, const QString& text)
{
    return Matcher(SearchQuery{text, std::nullopt, std::nullopt}).filenameMatches(filename);
}

bool captureTimeMatches(std::optional<double> captureTime, std::optional<double> from,
                        std::optional<double> to)
{
    if (!from && !to)
        return true;
    if (!captureTime)
        return false;
    if (from && *captureTime < *from)
        return false;
    if (to && *captureTime > *to)
        return false;
    return true;
}

bool matches(const Asset& asset, const SearchQuery& query)
{
    return Matcher(query).matches(asset);
}

QList<Asset> apply(const QList<Asset>& assets, const SearchQuery& query)
{
    if (query.isEmpty())
        return assets;
    const Matcher matcher(query);
    QList<Asset> kept;
    for (const Asset& asset : assets)
        if (matcher.matches(asset))
            kept.append(asset);
    return kept;
}

} // namespace SearchFilter
} // namespace tarvo
