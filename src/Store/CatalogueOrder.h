#pragma once
// The order in which the catalogue returns photos: natural order of their full paths, keys
// built once per photo (in parallel for long lists), stable for equal keys.

#include "Model/Asset.h"

#include <QList>

namespace tarvo {

QList<Asset> sortedByNaturalPathOrder(QList<Asset> assets);

} // namespace tarvo
