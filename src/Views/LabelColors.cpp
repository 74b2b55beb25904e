/*
 * Maps each colour label to a fixed display colour and to a localised text cue, through two
 * independent switches that must both gain a case when a label is added.
 */
#include "Views/LabelColors.h"

#include "Localization/L10n.h"

namespace tarvo {

QColor labelDisplayColor(LabelColor label)
{
    switch (label) {
    case LabelColor::red:
        return QColor::fromRgbF(0.9f, 0.2f, 0.2f);
    case LabelColor::yellow:
        return QColor::fromRgbF(0.95f, 0.8f, 0.1f);
    case LabelColor::green:
        return QColor::fromRgbF(0.25f, 0.75f, 0.3f);
    case LabelColor::blue:
        return QColor::fromRgbF(0.2f, 0.5f, 0.95f);
    case LabelColor::purple:
        return QColor::fromRgbF(0.6f, 0.35f, 0.85f);
    }
    // Reached only by a value outside the listed labels, which is shown in neutral gray.
    return Qt::gray;
}

QString labelNonColorCue(LabelColor label)
{
    const char* comment = "Differentiate Without Color cue";
    switch (label) {
    case LabelColor::red:
        return L10n::tr(QStringLiteral("Red label cue"), comment);
    case LabelColor::yellow:
        return L10n::tr(QStringLiteral("Yellow label cue"), comment);
    case LabelColor::green:
        return L10n::tr(QStringLiteral("Green label cue"), comment);
    case LabelColor::blue:
        return L10n::tr(QStringLiteral("Blue label cue"), comment);
    case LabelColor::purple:
        return L10n::tr(QStringLiteral("Purple label cue"), comment);
    }
    // A value outside the listed labels has no cue, so callers get an empty string.
    return {};
}

} // namespace tarvo
