/*
 * Turns a photo's culling values into phrases joined by commas, added in a fixed order: flag or
 * stars first, then the label. In both functions a reject hides the rating, while the label still
 * follows. The spoken form goes on to focus and burst and always says something; the written form
 * draws stars as characters and may come out empty.
 */
#include "State/CullingStateSummary.h"

#include "Localization/L10n.h"

#include <QStringList>

#include <algorithm>

namespace tarvo::CullingStateSummary {

QString spoken(Pick pick, std::int64_t rating, std::optional<LabelColor> label, bool isKeeper, bool isSoft,
               std::optional<int> stackCount, std::optional<int> expandedCount)
{
    QStringList phrases;
    // A rejected photo with 4 stars and a red label is spoken as "rejected, red label".
    if (pick == Pick::reject) {
        phrases << L10n::tr(QStringLiteral("rejected"), "VoiceOver culling");
    } else {
        if (rating >= 1)
            phrases << L10n::trf(rating == 1 ? QStringLiteral("%lld star") : QStringLiteral("%lld stars"),
                                 {rating}, "VoiceOver culling");
        if (pick == Pick::pick)
            phrases << L10n::tr(QStringLiteral("pick"), "VoiceOver culling");
    }
    if (label)
        phrases << L10n::trf(QStringLiteral("%@ label"), {localizedName(*label).toLower()},
                             "VoiceOver culling");
    if (isKeeper)
        phrases << L10n::tr(QStringLiteral("keeper"), "VoiceOver culling");
    if (isSoft)
        phrases << L10n::tr(QStringLiteral("soft focus"), "VoiceOver culling");
    // The stack count wins when both counts are given. "unrated" is the last branch, so an
    // undecided photo in a stack of 5 says only "burst of 5".
    if (stackCount)
        phrases << L10n::trf(QStringLiteral("burst of %lld"), {*stackCount}, "VoiceOver culling");
    else if (expandedCount)
        phrases << L10n::trf(QStringLiteral("frame of a %lld-shot burst"), {*expandedCount},
                             "VoiceOver culling");
    else if (phrases.isEmpty())
        phrases << L10n::tr(QStringLiteral("unrated"), "VoiceOver culling");
    return phrases.join(QStringLiteral(", "));
}

QString written(Pick pick, std::int64_t rating, std::optional<LabelColor> label)
{
    QStringList phrases;
    if (pick == Pick::reject) {
        phrases << L10n::tr(QStringLiteral("rejected"), "VoiceOver culling");
    } else {
        // The rating is capped at 5 while still 64 bits wide, so the cast to int cannot cut off a
        // large value; 7 gives five stars.
        if (rating >= 1)
            phrases << QString(int(std::min<std::int64_t>(rating, 5)), QChar(0x2605));
        if (pick == Pick::pick)
            phrases << L10n::tr(QStringLiteral("picked"), "A decision written out: the photo is picked");
    }
    if (label)
        phrases << L10n::trf(QStringLiteral("%@ label"), {localizedName(*label).toLower()},
                             "VoiceOver culling");
    return phrases.join(QStringLiteral(", "));
}

} // namespace tarvo::CullingStateSummary
