#pragma once
// The runners of the benchmark metrics, each selected by its name in the metric table of
// PerfProbeRunner.cpp. A runner writes its rows through emit() and throws on failure.

#include "Model/Asset.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace tarvo::PerfProbe {

// Small, one-primitive metrics.
void runScannerId();
void runCacheRoot();
void runCacheStats();
void runPhashHamming();
// The photo paths a scan of `folder` finds, in the scan's order.
QStringList collectRawPaths(const QString& folder);

// In-memory state metrics.
void runCullingEdit();
void runGrouping();
// The grouping metric's fixed shuffle (SplitMix64 from 0xC0FFEE).
QList<Asset> shuffledForGrouping(QList<Asset> photos);

// Metrics that run the real pipeline on a corpus or a fixture of their own.
void runOpenCore();
void runWarmOpenLive();
void runGridTile();
void runWatcherBurst();
void runIndexerAB();
void runGridBuild();
void runCacheClear();
void runExportSidecars();

} // namespace tarvo::PerfProbe
