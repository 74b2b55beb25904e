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
    : folded_(folded(query.needle())), from_(query.captureFrom), to_(query.captureTo)
{
}

bool Matcher::filenameMatches(QStringView filename) const
{
    if (folded_.isEmpty())
        return true;
    // Plain ASCII names, the usual camera names, need no folding of their own.
    if (isAscii(filename))
        return filename.contains(folded_, Qt::CaseInsensitive);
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
