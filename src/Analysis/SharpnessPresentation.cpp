/*
 * Reduces a photo's two stored sharpness scores to one rounded number and words it for display.
 * make() picks and checks the value; the caption methods then put it into translated text. Without
 * an argument they go straight through L10n; with a locale identifier the numbered captions go
 * through formatted(), which uses that identifier for both the translation and the number.
 */
#include "Analysis/SharpnessPresentation.h"

#include "Localization/L10n.h"

#include <QLocale>

#include <array>
#include <cmath>

namespace tarvo {

namespace {

// Each key is the lookup name, and formatted() also uses it as the fallback format, so its
// placeholder must match the argument passed.
const QString compareKey = QStringLiteral("Sharpness estimate %lld · limited confidence");
const QString valueKey = QStringLiteral("%lld · limited confidence");
const QString labelKey = QStringLiteral("Sharpness");
const QString sortKey = QStringLiteral("Sharpness suggestion (limited confidence)");

// The key's text in that language formatted with the score for that locale; a translation whose
// placeholder does not fit falls back to the key's own format, as the current-language lookup does.
QString formatted(const QString& key, std::int64_t score, const QString& localeID)
{
    const std::array<L10nArg, 1> args{L10nArg(score)};
    const QLocale locale(localeID);
    const QString text = L10n::tr(key, localeID, "");
    if (std::optional<QString> result = L10nFormat::format(text, args, locale))
        return *result;
    // If even the key cannot be formatted it is returned raw, placeholder included.
    return L10nFormat::format(key, args, locale).value_or(key);
}

} // namespace

std::optional<SharpnessPresentation> SharpnessPresentation::make(std::optional<double> regionScore,
                                                                 std::optional<double> focusScore)
{
    const std::optional<double> value = regionScore ? regionScore : focusScore;
    // The range is tested before rounding, so 100.4 is refused instead of becoming 100, while 42.5
    // is accepted and becomes 43.
    if (!value || !std::isfinite(*value) || *value < 0 || *value > 100)
        return std::nullopt;
    return SharpnessPresentation{int(std::round(*value)), Confidence::limited};
}

QString SharpnessPresentation::metadataValue() const
{
    // The placeholder %lld stands for a 64-bit integer, hence the widening of the int score.
    return L10n::trf(valueKey, {std::int64_t(score)}, "Loupe heuristic sharpness value and confidence");
}

QString SharpnessPresentation::compareCaption() const
{
    return L10n::trf(compareKey, {std::int64_t(score)}, "Compare pane heuristic sharpness caption");
}

QString SharpnessPresentation::metadataLabel()
{
    // This key has no placeholder, so the plain lookup is enough.
    return L10n::tr(labelKey, "Loupe metadata label");
}

QString SharpnessPresentation::sortMenuTitle()
{
    return L10n::tr(sortKey, "Sort option qualifying heuristic sharpness");
}

QString SharpnessPresentation::metadataValue(const QString& localeID) const
{
    return formatted(valueKey, score, localeID);
}

QString SharpnessPresentation::compareCaption(const QString& localeID) const
{
    return formatted(compareKey, score, localeID);
}

QString SharpnessPresentation::metadataLabel(const QString& localeID)
{
    return L10n::tr(labelKey, localeID, "");
}

QString SharpnessPresentation::sortMenuTitle(const QString& localeID)
{
    return L10n::tr(sortKey, localeID, "");
}

} // namespace tarvo
