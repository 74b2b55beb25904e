// Which two photos a compare starts with, why it cannot start, and where the active pane steps.

#include "State/CompareRules.h"

#include "Localization/L10n.h"

namespace tarvo::CompareRules {

std::optional<std::pair<QString, QString>> compareIDsFromSelection(const QList<DisplayItem>& displayItems,
                                                                   const QSet<QString>& selectedIDs)
{
    // A selected photo folded into a collapsed stack has no tile of its own and does not count.
    QStringList shown;
    for (const DisplayItem& tile : displayItems) {
        if (selectedIDs.contains(tile.asset().id)) {
            shown.append(tile.asset().id);
            if (shown.size() > 2)
                return std::nullopt;
        }
    }
    if (shown.size() != 2)
        return std::nullopt;
    return std::pair{shown.at(0), shown.at(1)};
}

QString compareRequirementMessage(int shownSelectedCount)
{
    switch (shownSelectedCount) {
    case 0:
        return L10n::tr(QStringLiteral("Select two visible photos to compare."), "Compare requirement");
    case 1:
        return L10n::tr(QStringLiteral("Select one more visible photo to compare."), "Compare requirement");
    default:
        return L10n::tr(QStringLiteral("Compare needs exactly two visible selected photos."),
                        "Compare requirement");
    }
}

int steppedCompareIndex(int current, int delta, const std::optional<QString>& otherID,
                        const QList<Asset>& order)
{
    // Only the direction counts: +3 steps once, and 0 steps forward.
    const int direction = delta < 0 ? -1 : 1;
    for (qsizetype index = static_cast<qsizetype>(current) + direction; index >= 0 && index < order.size();
         index += direction) {
        if (!otherID || order.at(index).id != *otherID)
            return static_cast<int>(index);
    }
    return current;
}

} // namespace tarvo::CompareRules
