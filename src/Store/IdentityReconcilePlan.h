#pragma once
// The values a reconcile of a scanned folder passes between its stages: what a scan observed for
// one file, what the catalogue holds for one photo, how each scanned file was judged, the plan as
// a whole and what the reconcile hands back. Lists of paths and identifiers they sort are in
// byte order of their UTF-8 text.

#include "Model/Asset.h"
#include "Store/IdentityTypes.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace tarvo {

// One file as one observation saw it; filed under its asset's path.
struct IdentityScanEntry {
    Asset asset;
    QList<IdentityLocatorRecord> locators;               // empty when the file was not captured
    std::optional<std::uint64_t> targetVolumeSessionKey; // the capture's device number

    bool operator==(const IdentityScanEntry&) const = default;
};

// One catalogue photo as a reconcile sees it; an inactive one carries its last known path as url.
struct IdentityCatalogEntry {
    Asset asset;
    IdentityAssetLocation location;
    QList<IdentityLocatorRecord> locators; // ordered by kind

    bool operator==(const IdentityCatalogEntry&) const = default;
};

// One refusal; both lists are kept sorted (duplicates kept), so member order does not matter.
struct IdentityReconcileConflict {
    IdentityReconcileConflict() = default;
    IdentityReconcileConflict(IdentityReconcileConflictReason reason, QStringList scanPaths,
                              QStringList catalogAssetIDs);

    IdentityReconcileConflictReason reason = IdentityReconcileConflictReason::duplicateScanPath;
    QStringList scanPaths;
    QStringList catalogAssetIDs;

    bool operator==(const IdentityReconcileConflict&) const = default;
};

// The judgement on one scanned file.
struct IdentityReconcileClassification {
    enum class Kind { stable, revised, relocated, conflict, newFile };

    static IdentityReconcileClassification stable(QString assetID)
    {
        return {Kind::stable, std::move(assetID)};
    }
    static IdentityReconcileClassification revised(QString assetID)
    {
        return {Kind::revised, std::move(assetID)};
    }
    static IdentityReconcileClassification relocated(QString assetID, QString fromPath, QString toPath)
    {
        return {Kind::relocated, std::move(assetID), std::move(fromPath), std::move(toPath)};
    }
    static IdentityReconcileClassification conflict(IdentityReconcileConflictReason reason)
    {
        return {Kind::conflict, {}, {}, {}, reason};
    }
    static IdentityReconcileClassification newFile() { return {Kind::newFile}; }

    Kind kind = Kind::newFile;
    QString assetID{};  // stable, revised, relocated
    QString fromPath{}; // relocated: the catalogue's path (active, or last known when inactive)
    QString toPath{};   // relocated: the scanned path
    IdentityReconcileConflictReason reason = IdentityReconcileConflictReason::duplicateScanPath; // conflict

    // The photo of stable, revised and relocated; nothing for conflict and new.
    std::optional<QString> existingAssetID() const;

    bool operator==(const IdentityReconcileClassification&) const = default;
};

struct IdentityReconcilePlannedEntry {
    Asset scanned;
    std::optional<Asset> catalog;                 // the photo the file was matched to
    QList<IdentityLocatorRecord> catalogLocators; // that photo's stored locators when the plan was made
    IdentityReconcileClassification classification;

    bool operator==(const IdentityReconcilePlannedEntry&) const = default;
};

struct IdentityReconcilePlan {
    IdentityReconcilePlan() = default;
    // Sorts the two missing lists; everything else is stored as given.
    IdentityReconcilePlan(IdentityMode mode, QList<IdentityReconcilePlannedEntry> entries,
                          QStringList missingAssetIDs, QStringList protectedMissingAssetIDs,
                          QList<IdentityReconcileConflict> conflicts, bool opensCircuitBreaker,
                          bool appliesRelocations);

    IdentityMode mode = IdentityMode::off;
    QList<IdentityReconcilePlannedEntry> entries; // scan order
    QStringList missingAssetIDs;                  // in scope and proven gone
    QStringList protectedMissingAssetIDs;         // in scope, unseen, not proven gone
    QList<IdentityReconcileConflict> conflicts;   // in the order recorded
    bool opensCircuitBreaker = false;
    bool appliesRelocations = false;

    // The catalogue assets the plan stands for, at most one per entry, in entry order. `randomID`
    // is called once per new file of an auto plan, in entry order, and never otherwise; other
    // modes give new files their path identifier.
    QList<Asset> materializedAssets(const std::function<QString()>& randomID) const;

    bool operator==(const IdentityReconcilePlan&) const = default;
};

// What a reconcile of a folder hands back to the scan merge.
struct IdentityReconcileDatabaseResult {
    IdentityReconcileDatabaseResult() = default;
    // Sorts both identifier lists.
    IdentityReconcileDatabaseResult(QList<Asset> assets, QStringList relocatedAssetIDs,
                                    QStringList revisedAssetIDs, std::optional<IdentityReconcilePlan> plan);

    QList<Asset> assets;
    QStringList relocatedAssetIDs;
    QStringList revisedAssetIDs;
    std::optional<IdentityReconcilePlan> plan; // absent with identity off

    bool operator==(const IdentityReconcileDatabaseResult&) const = default;
};

// What a deactivation of proven-missing photos changed.
struct IdentityDeactivationResult {
    QStringList deactivatedAssetIDs; // ascending
    QStringList clearedRecentPaths;  // recent folders whose resume point was cleared, ascending, unique
    bool operator==(const IdentityDeactivationResult&) const = default;
};

} // namespace tarvo
