#pragma once
// The counts the export sheet shows, by the same tests the export run applies: photos that get a
// sidecar (a rating other than 0, a label or a flag), selects (rated 1 or more, or picked) and
// rejects (reject flag). A rated reject counts as both. Counted afresh at every call.

#include "Model/Asset.h"

#include <QList>

namespace tarvo::ExportCounts {

int ratedOrLabeledCount(const QList<Asset>& assets);
int selectsCount(const QList<Asset>& assets);
int rejectsCount(const QList<Asset>& assets);

} // namespace tarvo::ExportCounts
