#pragma once
// The open shoot's export runs: writing the decided photos' sidecars (and filling Selects and
// Rejects), and copying the selects to a folder of the user's, each over a snapshot of the shoot
// taken when it starts and in the background. One export or copy runs at a time; a later one
// waits for the one before.
//
// Started on the GUI thread; progress and the futures finish there.

#include "Export/ExportTasks.h"

#include <QFuture>
#include <QString>

#include <stop_token>

namespace tarvo {

class AppState;
struct CopySummary;
struct ExportSummary;

class ExportRuns final {
public:
    using Progress = ExportTasks::OnProgress;

    explicit ExportRuns(AppState& state) : state_(state) {}
    ExportRuns(const ExportRuns&) = delete;
    ExportRuns& operator=(const ExportRuns&) = delete;

    QFuture<ExportSummary> runExport(bool writeSidecars, bool copyBuckets, Progress onProgress,
                                     std::stop_token cancel = {});
    QFuture<CopySummary> copySelects(const QString& destination, bool includeRejects, Progress onProgress);

private:
    AppState& state_;
};

} // namespace tarvo
