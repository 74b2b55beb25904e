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
#include "Store/DerivativeKind.h"
#include "Store/DerivativeWriteToken.h"

#include <QDateTime>
#include <QFuture>
#include <QImage>
#include <QList>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>

namespace tarvo {

class Database;
class InteractionMonitor;

class Indexer final {
public:
    using TokenMap = std::map<DerivativeKind, DerivativeWriteToken>;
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
    static constexpr double jpegQuality = 0.82; // every derivative writer uses it
    static constexpr double markAccessedThrottleSeconds = 3600;
    static constexpr int backfillPauseMs = 50;

    // The indexer saves every result into `database`, which never changes.
    explicit Indexer(std::shared_ptr<Database> database);
    // Cancels the runs still going and waits until their photos in flight have finished.
    ~Indexer();
    Indexer(const Indexer&) = delete;
    Indexer& operator=(const Indexer&) = delete;

    const std::shared_ptr<Database>& database() const { return m_database; }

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

    // Indexes the photos (the caller orders them, nearest the viewport first) on a background
    // thread; `onAsset` receives each finished record, "ready" or "error", and `onProgress` the
    // count so far, both on the GUI thread in completion order. The future finishes when the run
    // is over; cancelling it stops new photos and further reports, while the photos in flight
    // still finish completely, catalogue save included. Runs on one indexer may overlap.
    QFuture<void> index(QList<Asset> assets, AssetCallback onAsset, ProgressCallback onProgress);

    // Indexes one photo: capture metadata, the three derivatives under the photo's write lease,
    // the analysis when the photo has none yet, and the catalogue save. Never throws: failures
    // end in the returned record. Safe to call for different photos at once.
    static Asset process(const Asset& asset, Database& database);
    // Whether a record `process` returned tells of a write that failed rather than of the photo:
    // derivatives the disk would not take (the photo stays pending, to be indexed again) or a
    // result the catalogue refused. Its error then says so in words.
    static bool isWriteFailure(const Asset& indexed);

    // The run loop with its collaborators given: starts `process` for the photos in list order on
    // `ceiling`-bounded worker threads, as many at a time as the interaction monitor allows, and
    // reports each finished photo and the progress on the GUI thread in completion order. Once
    // `isCancelled` answers true (looked at each time a photo finishes) nothing more starts or is
    // reported; the call still returns only after the photos in flight have finished. Blocks the
    // calling thread, which must not be the GUI thread.
    static void runIndexing(const QList<Asset>& assets, const ProcessFunction& process, int ceiling,
                            const InteractionMonitor& monitor, const AssetCallback& onAsset,
                            const ProgressCallback& onProgress, const std::function<bool()>& isCancelled);

    // --- Derivative files ----------------------------------------------------------------------
    // One folder per photo under the derivative root holding "thumb.jpg", "grid.jpg" and
    // "preview.jpg": upright pixels, long edges 256, 512 and at most 1600, JPEG quality 0.82 and
    // no metadata. Only the derivative store's commit of a finished temporary file publishes one.

    static QString cacheDirectory();
    static QString cacheDirectory(const QString& assetID);
    static QString thumbURL(const QString& assetID);
    static QString gridURL(const QString& assetID);
    static QString previewURL(const QString& assetID);
    static bool gridExists(const QString& assetID);

    // Writes every kind present in `tokens` from an already decoded preview image (grid and thumb
    // are reduced from it) under the photo's write lease. A kind that cannot be made is skipped.
    static void writeDerivatives(const QImage& preview, const AssetFileRevision& revision,
                                 const TokenMap& tokens);

    // Publishes "grid.jpg" from a preview image unless it exists already; asks `shouldContinue`
    // before each costly step. True when "grid.jpg" was present or is now published.
    static bool writeGrid512(const QImage& preview, const DerivativeWriteToken& token,
                             const std::function<bool()>& shouldContinue);

    // --- Upkeep ------------------------------------------------------------------------------

    // Makes a missing "grid.jpg" from the photo's own "preview.jpg"; never decodes the camera
    // file. True when "grid.jpg" was present or has been published.
    static bool backfillGrid512IfNeeded(const QString& assetID, const AssetFileRevision& sourceRevision,
                                        const std::function<bool()>& shouldContinue);

    // Back-fills the "ready" photos that have "preview.jpg" but no "grid.jpg", two at a time,
    // launching nothing while the user is active. `onWritten` (optional) runs on the back-fill's
    // own thread. Returns when done or when `shouldContinue` says stop; blocks the caller.
    static void backfillMissingGrid512(const QList<Asset>& assets,
                                       const std::function<bool()>& shouldContinue,
                                       const std::function<void(const QString&)>& onWritten = {});
    // The same with the interaction clock given.
    static void backfillMissingGrid512(const QList<Asset>& assets,
                                       const std::function<bool()>& shouldContinue,
                                       const std::function<void(const QString&)>& onWritten,
                                       const InteractionMonitor& monitor);

    // Refreshes the modification time of the photo's derivatives (at most once an hour) and
    // records its folder in the cache manifest again, so eviction sees it as recently used.
    static void markAccessed(const QString& assetId);
    // True without a modification time, or when `now` is more than `throttle` seconds past it.
    static bool shouldBumpAccess(const std::optional<QDateTime>& previewMtime, const QDateTime& now,
                                 double throttle);

    // Moves the derivative folders of the legacy cache ($XDG_CACHE_HOME/Tarvo) into the current
    // derivative root once.
    static void migrateLegacyCacheIfNeeded();
    // The same from a given legacy folder, for tests.
    static void migrateLegacyCache(const QString& legacyFolder);

private:
    std::shared_ptr<Database> m_database;
    QThreadPool m_runThreads; // one coordinating thread per run; the photos run on a shared pool
    // Stops every run of this indexer when it goes away. The indexer keeps no copy of a run's
    // future: a caller may chain a continuation onto it, and cancelling a future whose chained
    // continuation has already finished and been freed follows a dangling link inside Qt.
    std::stop_source m_stop;
};

} // namespace tarvo
