// Scene sections of the grid. Until the tiles are regrouped by scene, they stay in the order's
// own sequence.

#include "State/AppState.h"

namespace tarvo {

QList<DisplayItem> AppState::sceneOrderedItems(const QList<Asset>& /*order*/, QList<DisplayItem> items) const
{
    return items;
}

} // namespace tarvo
