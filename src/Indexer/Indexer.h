#pragma once
// The indexer: turns scanned photos into indexed ones (capture metadata, the three JPEG
// derivatives, sharpness and difference hash) with several workers at once, and keeps the
// derivative cache useful afterwards (grid back-fill, access bump, legacy cache migration).
//
// One type split by responsibility: IndexerLimits.cpp (worker ceiling and ramp),
// IndexerRun.cpp (indexing runs), IndexerProcess.cpp (one photo), IndexerDerivatives.cpp (the
// derivative files and their writers), IndexerUpkeep.cpp (back-fill, access bump, migration).

#include "Indexer/IndexProgress.h"
#include "Model/Asset.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace tarvo {

class InteractionMonitor;

class Indexer final {
public:
    using AssetCallback = std::function<void(const Asset&)>;
    using ProgressCallback = std::function<void(const IndexProgress&)>;
    using ProcessFunction = std::function<Asset(const Asset&)>;

    static constexpr int interactingMaxInFlight = 2;
    static constexpr double fullConcurrencyRampDuration = 3.0; // seconds after the quiet window
    static constexpr int gridBackfillMaxInFlight = 2;
    static constexpr int previewMaxPixel = 1600;
    static constexpr int gridMaxPixel = 512;
    static constexpr int thumbMaxPixel = 256;
    static constexpr int overrideMaxInFlight = 32;

    // --- Worker limit -------------------------------------------------------------------------

    // The ceiling from the override text (TARVO_INDEX_WORKERS) or, when it is absent or not an
    // integer of at least 2, from the processor count (count - 2, clamped to 2...10). Pure.
    static int resolvedMaxInFlight(const std::optional<QString>& envWorkers, int activeProcessorCount);

    // The ceiling of this process, resolved from the environment and the processor count on
    // first use and kept: a changed environment takes effect at the next launch.
    static int maxInFlight();

    // min(ceiling, 2) while the user interacts, else the ceiling.
    static int targetInFlight(bool interacting);

    // Workers allowed after `idleDuration` seconds without input. Pure.
    static int targetInFlight(double idleDuration, int idleMaximum, double quietWindow, double rampDuration);

    // --- Indexing runs -------------------------------------------------------------------------

    // The run loop with its collaborators given: starts `process` for the photos in list order on
    // `ceiling`-bounded worker threads, as many at a time as the interaction monitor allows, and
    // reports each finished photo and the progress on the GUI thread in completion order. Once
    // `isCancelled` answers true (looked at each time a photo finishes) nothing more starts or is
    // reported; the call still returns only after the photos in flight have finished. Blocks the
    // calling thread, which must not be the GUI thread.
    static void runIndexing(const std::vector<Asset>& assets, const ProcessFunction& process, int ceiling,
                            const InteractionMonitor& monitor, const AssetCallback& onAsset,
                            const ProgressCallback& onProgress, const std::function<bool()>& isCancelled);
};

} // namespace tarvo
