#pragma once
// Scene sections of the grid: runs of photos taken without a pause longer than ten minutes.

#include "Model/Asset.h"
#include "State/DisplayItem.h"
#include "State/DisplaySection.h"

#include <QList>
#include <QString>

#include <optional>

namespace tarvo::SceneSections {

QList<DisplaySection> displaySections(const QList<Asset>& order, const QList<DisplayItem>& items);
// The tiles regrouped into scene sections; unchanged when there are none.
QList<DisplayItem> sceneOrderedItems(const QList<Asset>& order, QList<DisplayItem> items);
// The first photo of the scene `delta` scenes away from the current photo's, or, backwards from
// inside a scene, the first photo of that scene.
std::optional<QString> sceneJumpAssetID(const QList<Asset>& order, const QList<DisplayItem>& items,
                                        const std::optional<QString>& currentID, int delta);

} // namespace tarvo::SceneSections
