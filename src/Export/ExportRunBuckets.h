#pragma once
// The copy phase of an export run: rejected photos into "Rejects", the other picked or rated ones
// into "Selects", both flat folders inside the shoot, each photo with its sidecar. A folder the
// run made and put nothing into is removed again at the end.

#include "Export/ExportSummary.h"
#include "Model/Asset.h"

#include <QList>
#include <QString>

#include <functional>

namespace tarvo::ExportRun {

// Adds its counts and errors to `summary` and calls `tick` once per candidate reached. Serial
// unless the copy parallelism allows more and there are at least two candidates; only the serial
// form stops early when `cancelled` answers true.
void copyIntoBuckets(const QList<Asset>& candidates, const QString& shootRoot,
                     const std::function<bool()>& cancelled, ExportSummary& summary,
                     const std::function<void()>& tick);

} // namespace tarvo::ExportRun
