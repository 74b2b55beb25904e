#pragma once
// The export run: in one pass over a snapshot of the shoot it writes every decided photo's
// sidecar, takes our own values out of the sidecars of photos that are no longer decided (only
// where the sidecar is still as we left it), optionally copies the picks into "Selects" and the
// rejects into "Rejects" inside the shoot, saves what it wrote in the catalogue and logs its
// failures. No failure stops it; each becomes a sentence of the summary.

#include "Export/ExportSummary.h"
#include "Export/ExportTasks.h"
#include "Model/Asset.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <stop_token>

namespace tarvo {

class Database;

namespace ExportRun {

// Blocks until the run is done; call it off the GUI thread. `onProgress` is called once after
// each finished photo of every phase, from the calling thread. A stop request skips the phases
// that have not begun and starts no further photo of the sidecar phases or of a serial copy
// phase; what is done is still recorded, saved and logged.
ExportSummary performExport(const QList<Asset>& snapshot, const QString& shootRoot, bool writeSidecars,
                            bool copyBuckets, const std::shared_ptr<Database>& database,
                            bool ratingsMergeFailed, const std::optional<QString>& exportLogURL,
                            const ExportTasks::OnProgress& onProgress, std::stop_token stop = {});

} // namespace ExportRun

} // namespace tarvo
