/*
 * Measures how long it takes from arming until the grid counts as interactive, then goes through
 * the whole noted shoot to count where its images come from. armProcessStart clears the shared
 * cells and has to run first, since the note functions and the decode hook do nothing while the
 * probe is unarmed. Tile and image notes fill two id sets and re-evaluate the readiness rule; the
 * first time it holds, the timing rows are printed and the full pass starts on a pool thread. When
 * that pass is done, the process may end itself.
 */
#include "Probe/GridBuildProbe.h"

#include "Imaging/ThumbnailCache.h"
#include "Platform/DecimalText.h"
#include "Platform/LockedCell.h"
#include "Platform/PerfSignpost.h"
#include "Probe/PerfProbeRunner.h"
#include "Probe/PerfProbeSupport.h"
#include "RAW/PreviewProvider.h"
#include "Store/DerivativeStore.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSet>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

namespace tarvo {

bool GridInteractiveCriteria::isReady(bool layoutComplete, std::int64_t visibleTileCount,
                                      std::int64_t tilesWithImageAmongVisible)
{
    if (!layoutComplete || visibleTileCount < 1 || tilesWithImageAmongVisible < 1)
        return false;
    // The target shrinks with the view: two visible tiles need at most two images, however large
    // minTilesWithImage is.
    return tilesWithImageAmongVisible >= std::min<std::int64_t>(visibleTileCount, minTilesWithImage);
}

namespace GridBuildProbe {
namespace {

constexpr int decodeMaxPixel = 480;

template <class T> using Cell = LockedCell<T>;

// Written while arming, before any grid exists; read without a lock afterwards.
std::atomic<bool> armedFlag{false};
std::atomic<bool> exitOnComplete{true};

Cell<std::optional<double>> processStartCell;
Cell<bool> interactiveFinishedCell{false};
Cell<bool> fullPhaseFinishedCell{false};
Cell<bool> layoutCompleteCell{false};
Cell<QSet<QString>> visibleIDs;
Cell<QSet<QString>> imageReadyIDs;
Cell<std::int64_t> ladderCachedLoads{0};
Cell<std::int64_t> ladderRawLoads{0};
Cell<std::int64_t> totalItemCount{0};
Cell<QList<Asset>> warmAssets;

void writeOut(const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
}

void writeErr(const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

QByteArray row(const char* label, double value)
{
    return PerfProbe::formatRow(QStringLiteral("grid-build"), PerfProbe::runIndex(),
                                QString::fromLatin1(label), value);
}

QByteArray whole(std::int64_t value)
{
    return QByteArray::number(static_cast<qlonglong>(value));
}

void runFullFixtureLadderPhase()
{
    const bool alreadyStarted =
        fullPhaseFinishedCell.update([](bool& started) { return std::exchange(started, true); });
    if (alreadyStarted)
        return;
    const QList<Asset> assets = warmAssets.get();
    const LadderCounts counts = runFullLadder(assets);
    writeOut(row("ladder-full-cached", static_cast<double>(counts.cached)) +
             row("ladder-full-raw", static_cast<double>(counts.raw)));
    std::fflush(stdout);
    writeErr("PERF_PROBE: grid-build full-ladder assets=" + whole(assets.size()) +
             " ladder-full.cached=" + whole(counts.cached) + " ladder-full.raw=" + whole(counts.raw) + '\n');
    // Queued to the application object, because this code runs on a pool thread and the exit
    // belongs to the application's own. Without an application object the process simply goes on.
    if (exitOnComplete.load() && QCoreApplication::instance())
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { PerfProbe::finishProcess(0); }, Qt::QueuedConnection);
}

void emitInteractiveIfNeeded(std::int64_t visible, std::int64_t readyAmongVisible)
{
    // exchange returns the old value, so of several callers that see the rule met only the first
    // goes on to print.
    const bool alreadyDone =
        interactiveFinishedCell.update([](bool& done) { return std::exchange(done, true); });
    if (alreadyDone)
        return;
    // Read before the cells are collected and the rows written, so that work is not in the figure.
    // Without a recorded start the figure is 0.
    const double now = PerfProbe::now();
    const double start = processStartCell.get().value_or(now);
    const std::int64_t items = totalItemCount.get();
    const std::int64_t cached = ladderCachedLoads.get();
    const std::int64_t raw = ladderRawLoads.get();
    PerfSignpost::Interval interval = PerfSignpost::begin("grid.build-interactive");
    PerfSignpost::end("grid.build-interactive", interval);
    const double ms = (now - start) * 1000.0;

    writeOut(row("process-to-interactive", ms) + row("asset-count", static_cast<double>(items)) +
             row("impl-nscv", 0) + row("unmount-hidden", 0) +
             row("visible-tiles", static_cast<double>(visible)) +
             row("ready-tiles", static_cast<double>(readyAmongVisible)) +
             row("ladder-cached-loads", static_cast<double>(cached)) +
             row("ladder-raw-loads", static_cast<double>(raw)));
    std::fflush(stdout);
    writeErr("PERF_PROBE: grid-build interactive items=" + whole(items) + " visible=" + whole(visible) +
             " ready=" + whole(readyAmongVisible) + " ladder.cached=" + whole(cached) + " ladder.raw=" +
             whole(raw) + " impl=lazy process-to-interactive=" + DecimalText::fixed(ms, 1) + "ms\n");

    // Handed to the pool because decoding every photo here would block the thread that reported
    // the tile.
    QThreadPool::globalInstance()->start(&runFullFixtureLadderPhase);
}

void evaluateReadiness()
{
    const bool layout = layoutCompleteCell.get();
    const QSet<QString> visible = visibleIDs.get();
    const QSet<QString> ready = imageReadyIDs.get();
    // Only images of tiles still visible count: with a, b and c visible and b, c and d ready, the
    // figure is 2.
    std::int64_t readyAmongVisible = 0;
    for (const QString& id : visible)
        if (ready.contains(id))
            ++readyAmongVisible;
    if (GridInteractiveCriteria::isReady(layout, visible.size(), readyAmongVisible))
        emitInteractiveIfNeeded(visible.size(), readyAmongVisible);
}

// The first of the photo's trusted derivatives that decodes; false when none does.
bool decodesFromCachedDerivative(const Asset& asset)
{
    // The id becomes part of the derivative's path, so one unfit as a folder name is refused
    // before a path is built.
    if (!asset.trustsCachedDerivatives() || !DerivativeStore::isSafeFolderName(asset.id))
        return false;
    for (const DerivativeKind kind :
         {DerivativeKind::grid512, DerivativeKind::thumb256, DerivativeKind::preview1600}) {
        const QString path = DerivativeStore::url(asset.id, kind);
        if (!QFileInfo::exists(path))
            continue;
        const auto image = PreviewProvider::cachedThumbnail(path, decodeMaxPixel);
        if (image && !image->isNull())
            return true;
    }
    return false;
}

} // namespace

void armProcessStart()
{
    processStartCell.set(PerfProbe::now());
    interactiveFinishedCell.set(false);
    fullPhaseFinishedCell.set(false);
    layoutCompleteCell.set(false);
    visibleIDs.set({});
    imageReadyIDs.set({});
    ladderCachedLoads.set(0);
    ladderRawLoads.set(0);
    totalItemCount.set(0);
    warmAssets.set({});
    // Raised last, after the cells are cleared: until then the note functions return early on a
    // first arming. Nothing here lowers it again.
    armedFlag.store(true);
}

bool isArmed()
{
    return armedFlag.load(std::memory_order_relaxed);
}

std::optional<double> processStart()
{
    return processStartCell.get();
}

void noteItemCountIfArmed(std::int64_t count)
{
    if (isArmed())
        totalItemCount.set(count);
}

void noteWarmAssetsIfArmed(const QList<Asset>& assets)
{
    if (!isArmed())
        return;
    // Kept for the full pass, which counts nothing if no list was noted.
    warmAssets.set(assets);
    totalItemCount.set(assets.size());
}

void noteTileVisibleIfArmed(const QString& id)
{
    if (!isArmed())
        return;
    visibleIDs.update([&](QSet<QString>& ids) { ids.insert(id); });
    // The first visible tile is taken as proof of a finished layout; hiding tiles does not take
    // that back.
    layoutCompleteCell.set(true);
    evaluateReadiness();
}

void noteTileHiddenIfArmed(const QString& id)
{
    if (!isArmed())
        return;
    visibleIDs.update([&](QSet<QString>& ids) { ids.remove(id); });
    // Hiding a tile can meet the rule: with two visible and one ready, losing the other leaves one
    // of one.
    evaluateReadiness();
}

void noteTileImageReadyIfArmed(const QString& assetID)
{
    if (!isArmed())
        return;
    // An id stays in the set whether or not its tile is visible, so an image that arrives before
    // its tile counts once the tile shows.
    imageReadyIDs.update([&](QSet<QString>& ids) { ids.insert(assetID); });
    evaluateReadiness();
}

void noteLadderSourceIfArmed(bool usedCachedDerivative)
{
    // Loads after the interactive moment are left out, so the rows describe what it took to get
    // there.
    if (!isArmed() || interactiveFinishedCell.get())
        return;
    Cell<std::int64_t>& counter = usedCachedDerivative ? ladderCachedLoads : ladderRawLoads;
    counter.update([](std::int64_t& value) { ++value; });
}

bool exitProcessOnComplete()
{
    return exitOnComplete.load();
}

void setExitProcessOnComplete(bool value)
{
    exitOnComplete.store(value);
}

bool interactiveFinished()
{
    return interactiveFinishedCell.get();
}

bool fullPhaseFinished()
{
    return fullPhaseFinishedCell.get();
}

LadderCounts runFullLadder(const QList<Asset>& assets)
{
    // Each photo lands in exactly one count, so cached and raw add up to the list's size: ten
    // photos of which seven decode from derivatives give 7 and 3.
    LadderCounts counts;
    for (const Asset& asset : assets) {
        if (decodesFromCachedDerivative(asset)) {
            ++counts.cached;
            continue;
        }
        // The camera file is tried once; a file that cannot be opened or decoded still counts.
        if (const std::unique_ptr<imageio::ImageSource> source = PreviewProvider::makeSource(asset.url))
            (void)PreviewProvider::thumbnail(*source, decodeMaxPixel);
        ++counts.raw;
    }
    return counts;
}

} // namespace GridBuildProbe

void GridDecodeInstrumentation::installIfArmed()
{
    // Arming has to come before this call; otherwise no hook is installed and no decode is
    // reported.
    if (!GridBuildProbe::isArmed())
        return;
    ThumbnailCache::installDecodeInstrumentation([](const QString& assetID, bool fromCachedDerivative) {
        if (!GridBuildProbe::isArmed())
            return;
        // Counted before the readiness check, so the decode that completes the rule is in the rows.
        GridBuildProbe::noteLadderSourceIfArmed(fromCachedDerivative);
        GridBuildProbe::noteTileImageReadyIfArmed(assetID);
    });
}

void GridDecodeInstrumentation::clear()
{
    // Replaces the hook with an empty function; the probe itself stays armed.
    ThumbnailCache::installDecodeInstrumentation({});
}

} // namespace tarvo
