#pragma once
// Copying the selects out of a shoot into one folder of the user's choice, flat, each photo with
// its sidecar, leaving a receipt there. A photo already in the folder is not copied again; an
// earlier copy that lacks its sidecar gets it; photos whose names collide are all refused.

#include "Export/ExportSummary.h"
#include "Export/ExportTasks.h"
#include "Model/Asset.h"

#include <QList>
#include <QString>

#include <optional>

namespace tarvo::CopySelects {

// Blocks until every selected photo is processed, the receipt written and failures logged; call
// it off the GUI thread. `onProgress` is called once after each photo, from the calling thread.
// There is no cancellation point. A destination inside the shoot (destinationInsideShoot) is
// refused: nothing is written there, and the summary's one error says why.
CopySummary performCopySelects(const QList<Asset>& snapshot, const QString& destination, bool includeRejects,
                               const std::optional<QString>& shootRoot,
                               const std::optional<QString>& exportLogURL,
                               const ExportTasks::OnProgress& onProgress);

// True when copies made into `destination` would be found again by the next scan of the shoot:
// the shoot folder itself or a folder below it that is not inside a Selects or Rejects folder.
// Compares whole path components of both paths with their links resolved and their existing
// parts spelled as stored on the drive (the part of the destination not made yet is taken as
// written), so no link or other spelling of the shoot's path leads round it. Reads the file system.
bool destinationInsideShoot(const QString& destination, const std::optional<QString>& shootRoot);

} // namespace tarvo::CopySelects
