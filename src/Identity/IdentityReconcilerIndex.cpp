// Stage 1 of a reconcile: the scan entries and the indexes, and the conflicts that concern the scan
// as a whole (duplicate paths, duplicate strong locators, one volume seen as two).
#include "Identity/IdentityReconcilerStages.h"

#include <bit>

namespace tarvo::IdentityReconciler::Stages {

namespace {

bool usableVolumeKey(const std::optional<QString>& key)
{
    return !isBlankVolumeKey(key);
}

QStringList pathsOf(const Working& w, const auto& indices)
{
    QStringList paths;
    for (qsizetype i : indices)
        paths.append(w.scans[i].asset.url);
    return paths;
}

} // namespace

void index(Working& w, const QHash<QString, IdentityScanEntry>& scanLocators)
{
    using Reason = IdentityReconcileConflictReason;
    // 1. Scan entries: evidence that does not belong to the scanned file is dropped.
    for (const Asset& asset : w.snapshot.assets) {
        const auto found = scanLocators.constFind(asset.url);
        if (found == scanLocators.cend()) {
            w.scans.append({asset, {}, std::nullopt});
        } else if (found->asset.url == asset.url && found->asset.size == asset.size &&
                   std::bit_cast<std::uint64_t>(found->asset.mtimeMs) ==
                       std::bit_cast<std::uint64_t>(asset.mtimeMs)) {
            w.scans.append(*found);
        } else {
            w.incoherentPaths.insert(asset.url);
            w.scans.append({asset, {}, std::nullopt});
        }
    }
    // 2. Volume-key sets: evidence from two volumes for one file cannot be trusted.
    for (const IdentityScanEntry& scan : w.scans) {
        QSet<QString> keys;
        for (const IdentityLocatorRecord& locator : scan.locators)
            if (usableVolumeKey(locator.volumeKey))
                keys.insert(*locator.volumeKey);
        if (keys.size() >= 2)
            w.incoherentPaths.insert(scan.asset.url);
        w.volumeKeySets.append(std::move(keys));
    }
    // 3. Duplicate scan paths.
    QStringList scanPaths;
    for (const IdentityScanEntry& scan : w.scans)
        scanPaths.append(scan.asset.url);
    for (const QString& path : duplicateValues(scanPaths))
        w.record(Reason::duplicateScanPath, {path}, {});
    // 4. Active path pairs and duplicate catalogue paths.
    QStringList activePaths;
    for (const IdentityCatalogEntry& entry : w.catalog) {
        if (entry.location.state == IdentityLocationState::active && entry.location.path) {
            w.activePathPairs.append({*entry.location.path, entry.location.assetID});
            activePaths.append(*entry.location.path);
        }
    }
    for (const QString& path : duplicateValues(activePaths)) {
        w.duplicateCatalogPaths.insert(path);
        QSet<QString> ids;
        for (const auto& [pairPath, id] : w.activePathPairs)
            if (pairPath == path)
                ids.insert(id);
        w.record(Reason::duplicateCatalogPath, {path}, ids);
    }
    // 5. Look-ups by identifier and by path; the first entry wins.
    for (const IdentityCatalogEntry& entry : w.catalog)
        if (!w.catalogByID.contains(entry.location.assetID))
            w.catalogByID.insert(entry.location.assetID, &entry);
    for (const auto& [path, id] : w.activePathPairs)
        if (!w.catalogByPath.contains(path))
            w.catalogByPath.insert(path, w.catalogByID.value(id));
    // 6, 7. Strong keys on both sides, indexed.
    for (qsizetype i = 0; i < w.scans.size(); ++i) {
        w.scanStrongKeys.append(strongKeys(w.scans[i].locators));
        for (const LocatorKey& key : w.scanStrongKeys[i])
            w.scansByStrongKey[key].append(i);
    }
    for (const IdentityCatalogEntry& entry : w.catalog) {
        const QSet<LocatorKey> keys = strongKeys(entry.locators);
        w.catalogStrongKeysByID.insert(entry.location.assetID, keys);
        for (const LocatorKey& key : keys)
            w.catalogIDsByStrongKey[key].append(entry.location.assetID);
    }
    // 8. A strong key that ties two files, or one file to two photos, proves nothing.
    for (auto it = w.scansByStrongKey.cbegin(); it != w.scansByStrongKey.cend(); ++it) {
        const QStringList ids = w.catalogIDsByStrongKey.value(it.key());
        if (it->size() < 2 && ids.size() < 2)
            continue;
        w.duplicateStrongKeys.insert(it.key());
        w.ambiguousCatalogIDs.unite(QSet<QString>(ids.cbegin(), ids.cend()));
        w.record(Reason::duplicateStrongLocator, pathsOf(w, *it), QSet<QString>(ids.cbegin(), ids.cend()));
    }
    // 9. Volume indexes over the files with exactly one volume key.
    QHash<QString, QList<qsizetype>> scansByVolumeKey;
    QHash<QString, QSet<std::uint64_t>> sessionsByVolumeKey;
    for (qsizetype i = 0; i < w.scans.size(); ++i) {
        if (w.volumeKeySets[i].size() != 1)
            continue;
        const QString key = *w.volumeKeySets[i].cbegin();
        scansByVolumeKey[key].append(i);
        if (w.scans[i].targetVolumeSessionKey)
            sessionsByVolumeKey[key].insert(*w.scans[i].targetVolumeSessionKey);
    }
    for (auto it = sessionsByVolumeKey.cbegin(); it != sessionsByVolumeKey.cend(); ++it)
        if (it->size() >= 2)
            w.multiSessionVolumeKeys.insert(it.key());
    // 10. Strong evidence per volume.
    QHash<QString, QSet<qsizetype>> strongScansByVolumeKey;
    QHash<QString, QSet<LocatorKey>> strongKeysByVolumeKey;
    for (qsizetype i = 0; i < w.scans.size(); ++i) {
        for (const LocatorKey& key : w.scanStrongKeys[i]) {
            strongScansByVolumeKey[*key.volumeKey].insert(i);
            strongKeysByVolumeKey[*key.volumeKey].insert(key);
        }
    }
    // 11. One volume key seen with two device numbers while strong evidence lies on it.
    for (const QString& volume : w.multiSessionVolumeKeys) {
        if (!strongScansByVolumeKey.contains(volume))
            continue;
        QSet<QString> ids;
        for (const LocatorKey& key : strongKeysByVolumeKey.value(volume))
            for (const QString& id : w.catalogIDsByStrongKey.value(key))
                ids.insert(id);
        w.ambiguousCatalogIDs.unite(ids);
        const QList<qsizetype> byVolume = scansByVolumeKey.value(volume);
        QList<qsizetype> indices = byVolume;
        if (indices.isEmpty()) {
            const QSet<qsizetype> strong = strongScansByVolumeKey.value(volume);
            indices = QList<qsizetype>(strong.cbegin(), strong.cend());
        }
        w.record(Reason::duplicateVolumeIdentity, pathsOf(w, indices), ids);
    }
}

} // namespace tarvo::IdentityReconciler::Stages
