#pragma once
// How long a benchmark process takes from its start until the photo grid is interactive: laid
// out, tiles on screen, and a decoded thumbnail on enough of them. Armed only in a process that
// runs the "grid-build" metric; in every other process each hook returns after one flag read.
//
// Three sources feed it while armed: the instrumented grid (a tile came on screen or left it), the
// thumbnail cache's decode callback (an image is ready, from a cached derivative or from the
// camera file) and the grid-build run (the photos it seeded). When the readiness rule first holds,
// the probe prints its interactive rows once, then decodes a thumbnail of every seeded photo off
// the GUI thread the way the thumbnail cache would (the full ladder), prints two more rows and
// ends the process with status 0.
//
// Each value sits behind its own lock, and no operation holds two of them.

#include "Model/Asset.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace tarvo {

namespace GridInteractiveCriteria {
inline constexpr int minTilesWithImage = 4;
// Laid out, at least one tile visible and one of them with its image, and at least
// min(visible, minTilesWithImage) visible tiles with an image.
bool isReady(bool layoutComplete, std::int64_t visibleTileCount, std::int64_t tilesWithImageAmongVisible);
} // namespace GridInteractiveCriteria

namespace GridBuildProbe {

// Arms the probe and clears everything, the once-only flags included; the start of the
// measurement is now.
void armProcessStart();
bool isArmed();
// The start of the measurement, seconds since 1970; absent until armed.
std::optional<double> processStart();

void noteItemCountIfArmed(std::int64_t count);
// The photos the run seeded, in its order; the item count becomes their number.
void noteWarmAssetsIfArmed(const QList<Asset>& assets);
void noteTileVisibleIfArmed(const QString& id);
void noteTileHiddenIfArmed(const QString& id);
void noteTileImageReadyIfArmed(const QString& assetID);
// Counts where a decode came from, until the interactive rows are printed.
void noteLadderSourceIfArmed(bool usedCachedDerivative);

// Whether the full ladder ends the process (true unless changed).
bool exitProcessOnComplete();
void setExitProcessOnComplete(bool value);

// The interactive rows have been printed; the full ladder has been started.
bool interactiveFinished();
bool fullPhaseFinished();

// One pass of the full ladder over the photos: a photo whose cached derivatives are trusted and
// one of whose grid, thumb or preview files decodes counts as cached; every other photo is decoded
// from its own file and counts as a camera-file load, whether that decode succeeds or not.
struct LadderCounts {
    std::int64_t cached = 0;
    std::int64_t raw = 0;
    bool operator==(const LadderCounts&) const = default;
};
LadderCounts runFullLadder(const QList<Asset>& assets);

} // namespace GridBuildProbe

// Tells the grid-build probe about every thumbnail the thumbnail cache decodes.
namespace GridDecodeInstrumentation {
// Installs the decode callback when the probe is armed; otherwise does nothing.
void installIfArmed();
// Removes any callback, armed or not.
void clear();
} // namespace GridDecodeInstrumentation

} // namespace tarvo
