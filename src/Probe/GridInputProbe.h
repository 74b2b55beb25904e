#pragma once
// The grid input probe: when TARVO_GRID_INPUT_PROBE names a file, each grid input that moves the
// selection writes an "input" row, the state taking the selection a "model" row, and the first
// drawing of that photo's cell as the active cell with its image a "paint" row; the signpost
// interval "grid.input-paint" spans input to paint. It installs itself as the grid input
// recorder's receiver; unarmed, it is not installed and the recorder's events go nowhere.

#include "Platform/LiveCSVSink.h"
#include "Platform/PerfSignpost.h"
#include "State/GridInputRecorder.h"

#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace tarvo {

// The paint the probe waits for: the pending photo's own cell, active and showing its image.
namespace GridInputPaintCriteria {
inline bool isPainted(const std::optional<QString>& pendingID, const QString& cellID, bool isActive,
                      bool hasImage)
{
    return pendingID && *pendingID == cellID && isActive && hasImage;
}
} // namespace GridInputPaintCriteria

class GridInputProbe final {
public:
    // Created on first use; creating it reads the environment once and opens the file when asked.
    static GridInputProbe& shared();
    static bool isArmed();
    // When armed, becomes the recorder's receiver (replacing any earlier one).
    static void armIfRequested();
    static void flush();

    // One recorder event, handled under the probe's lock (taken before the sink's).
    void handle(const GridInputRecorder::Event& event);

    // A probe writing to `sink` (absent: unarmed), for tests.
    explicit GridInputProbe(std::shared_ptr<LiveCSVSink> sink);

private:
    void write(const QString& name, const QString& id, const QString& detail);

    std::mutex lock_;
    const std::shared_ptr<LiveCSVSink> sink_;
    std::optional<QString> pendingID_;
    bool didPaintPending_ = false;
    std::optional<PerfSignpost::Interval> openSpan_;
};

} // namespace tarvo
