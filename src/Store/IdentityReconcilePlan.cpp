/*
 * Normalises the values of a reconcile and turns a finished plan into the assets it stands for.
 * The constructors sort their lists of paths and identifiers, so that the member-wise equality of
 * the types ignores the order in which they were gathered. materializedAssets() then walks the
 * planned entries, and the judgement on each one decides whether the catalogue's or the scan's
 * data is the base of the resulting asset.
 */
#include "Store/IdentityReconcilePlan.h"

namespace tarvo {

IdentityReconcileConflict::IdentityReconcileConflict(IdentityReconcileConflictReason reason_,
                                                     QStringList scanPaths_, QStringList catalogAssetIDs_)
    : reason(reason_), scanPaths(std::move(scanPaths_)), catalogAssetIDs(std::move(catalogAssetIDs_))
{
    IdentityPaths::sortAsBytes(scanPaths);
    IdentityPaths::sortAsBytes(catalogAssetIDs);
}

std::optional<QString> IdentityReconcileClassification::existingAssetID() const
{
    switch (kind) {
    // These three judgements name a photo already in the catalogue, so its identifier lives on.
    case Kind::stable:
    case Kind::revised:
    case Kind::relocated:
        return assetID;
    case Kind::conflict:
    case Kind::newFile:
        return std::nullopt;
    }
    return std::nullopt;
}

IdentityReconcilePlan::IdentityReconcilePlan(IdentityMode mode_,
                                             QList<IdentityReconcilePlannedEntry> entries_,
                                             QStringList missingAssetIDs_,
                                             QStringList protectedMissingAssetIDs_,
                                             QList<IdentityReconcileConflict> conflicts_,
                                             bool opensCircuitBreaker_, bool appliesRelocations_)
    : mode(mode_), entries(std::move(entries_)), missingAssetIDs(std::move(missingAssetIDs_)),
      protectedMissingAssetIDs(std::move(protectedMissingAssetIDs_)), conflicts(std::move(conflicts_)),
      opensCircuitBreaker(opensCircuitBreaker_), appliesRelocations(appliesRelocations_)
{
    // Only the missing lists are sorted. Entries stay in scan order, which materializedAssets()
    // passes on to its result, and conflicts stay in the order recorded.
    IdentityPaths::sortAsBytes(missingAssetIDs);
    IdentityPaths::sortAsBytes(protectedMissingAssetIDs);
}

namespace {

// The catalogue photo at the scanned location: its identifier, decisions and analysis kept.
Asset atScannedLocation(const Asset& catalog, const Asset& scanned)
{
    Asset asset = catalog;
    asset.url = scanned.url;
    asset.filename = scanned.filename;
    asset.ext = scanned.ext;
    asset.size = scanned.size;
    asset.mtimeMs = scanned.mtimeMs;
    // The file was matched to a catalogue row, so the result counts as settled even if the copied
    // asset was provisional.
    asset.isProvisional = false;
    return asset;
}

} // namespace

// Conflicts yield no asset, nor do matched entries without a catalogue photo, so the result can be
// shorter than the entries and must not be paired with them by index.
QList<Asset> IdentityReconcilePlan::materializedAssets(const std::function<QString()>& randomID) const
{
    using Kind = IdentityReconcileClassification::Kind;
    QList<Asset> assets;
    assets.reserve(entries.size());
    for (const IdentityReconcilePlannedEntry& entry : entries) {
        switch (entry.classification.kind) {
        case Kind::stable:
            if (entry.catalog)
                assets.append(atScannedLocation(*entry.catalog, entry.scanned));
            break;
        case Kind::revised:
            if (entry.catalog) {
                // The content changed, so the scan's asset is the base and the catalogue's
                // analysis is left behind. Only the identifier and the user's rating, label and
                // pick carry over.
                Asset asset = entry.scanned;
                asset.id = entry.catalog->id;
                asset.rating = entry.catalog->rating;
                asset.label = entry.catalog->label;
                asset.pick = entry.catalog->pick;
                asset.isProvisional = false;
                assets.append(std::move(asset));
            }
            break;
        case Kind::relocated:
            // With relocations not applied, a moved photo is left out altogether, neither kept at
            // its old path nor listed as new.
            if (appliesRelocations && entry.catalog)
                assets.append(atScannedLocation(*entry.catalog, entry.scanned));
            break;
        case Kind::conflict:
            break;
        case Kind::newFile: {
            Asset asset = entry.scanned;
            asset.isProvisional = false;
            // A random identifier is not tied to the path, whereas the path identifier is derived
            // from the scanned location, so only the other modes get the same one for the same
            // path again.
            asset.id = mode == IdentityMode::automatic ? randomID()
                                                       : IdentityCatalogID::pathIdentifier(entry.scanned.url);
            assets.append(std::move(asset));
            break;
        }
        }
    }
    return assets;
}

IdentityReconcileDatabaseResult::IdentityReconcileDatabaseResult(QList<Asset> assets_,
                                                                 QStringList relocatedAssetIDs_,
                                                                 QStringList revisedAssetIDs_,
                                                                 std::optional<IdentityReconcilePlan> plan_)
    : assets(std::move(assets_)), relocatedAssetIDs(std::move(relocatedAssetIDs_)),
      revisedAssetIDs(std::move(revisedAssetIDs_)), plan(std::move(plan_))
{
    IdentityPaths::sortAsBytes(relocatedAssetIDs);
    IdentityPaths::sortAsBytes(revisedAssetIDs);
}

} // namespace tarvo
