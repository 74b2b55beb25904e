#pragma once
// Which two photos a compare starts with, why it cannot start, and where the active pane steps.

#include "Model/Asset.h"
#include "State/DisplayItem.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <utility>

namespace tarvo::CompareRules {

// The two selected photos that have tiles; nothing unless exactly two do.
std::optional<std::pair<QString, QString>> compareIDsFromSelection(const QList<DisplayItem>& displayItems,
                                                                   const QSet<QString>& selectedIDs);
QString compareRequirementMessage(int shownSelectedCount);
// The next position of `order` in the direction of `delta` that does not show `otherID`;
// `current` when there is none.
int steppedCompareIndex(int current, int delta, const std::optional<QString>& otherID,
                        const QList<Asset>& order);

} // namespace tarvo::CompareRules
