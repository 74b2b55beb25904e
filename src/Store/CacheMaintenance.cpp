/*
 * Measures asset folders on disk and keeps their rows in the catalogue's manifest in step. The
 * full listing and the record of a single folder share one measuring routine, so both count the
 * same files. No figures are kept between calls: the disk is read again each time. A manifest
 * write that fails is not reported to the caller but marks the manifest invalid.
 */
#include "Store/CacheMaintenance.h"

#include "Store/CacheSizeAccounting.h"
#include "Store/CacheStatePaths.h"
#include "Store/Database.h"
#include "Store/DerivativeStore.h"

#include <algorithm>

namespace tarvo {

CacheMaintenance::CacheMaintenance(QString root, std::shared_ptr<Database> database)
    : root_(std::move(root)), database_(database ? std::move(database) : CacheSizeAccounting::database())
{
}

QString CacheMaintenance::describe(const RootError& error)
{
    return std::visit([](const auto& e) { return e.what(); }, error);
}

QString CacheMaintenance::parentOfRoot() const
{
    // "/data/cache" gives "/data"; in "/cache" the only slash is at index 0, so the answer is "/"
    // and not an empty string.
    const QString clean = CacheStatePaths::standardized(root_);
    const qsizetype slash = clean.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : clean.left(slash);
}

void CacheMaintenance::invalidateManifestQuietly() const
{
    if (database_)
        (void)database_->invalidateCacheManifest();
}

std::vector<CacheMaintenance::Entry> CacheMaintenance::entries() const
{
    std::vector<Entry> result;
    const auto children = CacheFileSystem::listChildren(root_, false);
    if (!children)
        return result;
    result.reserve(children->size());
    for (const CacheFileSystem::Child& child : *children) {
        // The dot test also drops ".clearing-", ".evicting-" and ".tmp-" folders, and a linked
        // folder is listed as a link, so none of these is measured.
        if (child.name.startsWith(u'.') || child.type != CacheFileSystem::EntryType::directory)
            continue;
        const QString folder = root_ + u'/' + child.name;
        const auto [bytes, mtime] = sizeAndMtime(folder);
        result.push_back(Entry{child.name, folder, bytes, mtime});
    }
    return result;
}

// Looks at direct children only. With 300 bytes dated 100, 200 bytes dated 250 and a 900-byte
// ".tmp-" file, the result is {500, 250}. A folder that cannot be listed reads as {0,
// distantPast}.
std::pair<std::int64_t, double> CacheMaintenance::sizeAndMtime(const QString& folder)
{
    const auto children = CacheFileSystem::listChildren(folder, true);
    if (!children)
        return {0, distantPast};
    std::int64_t bytes = 0;
    std::optional<double> newest;
    for (const CacheFileSystem::Child& child : *children) {
        // Temporary and quarantined files are transient and never counted.
        if (child.name.startsWith(temporaryPrefix))
            continue;
        if (child.type == CacheFileSystem::EntryType::regular)
            bytes += child.size;
        if (child.mtime && (!newest || *child.mtime > *newest))
            newest = child.mtime;
    }
    return {bytes, newest.value_or(distantPast)};
}

void CacheMaintenance::recordDirectory(const QString& assetID, std::uint64_t epoch) const
{
    if (!database_)
        return;
    const QString folder = root_ + u'/' + assetID;
    // The name is tested first, so the disk is not probed at a path built from an identifier that
    // is no single component.
    if (!DerivativeStore::isSafeFolderName(assetID) || !CacheFileSystem::exists(folder)) {
        healMissing(assetID, epoch);
        return;
    }
    const auto [bytes, mtime] = sizeAndMtime(folder);
    // The manifest takes milliseconds, with 0 for a folder without any dated child.
    const double mtimeMs = mtime == distantPast ? 0.0 : mtime * 1000.0;
    // A refused stale epoch is no failure; a write that failed leaves the manifest untrusted so
    // that the next statistics rebuild it.
    if (!database_->upsertCacheManifestEntry(assetID, bytes, mtimeMs, epoch))
        invalidateManifestQuietly();
}

// Checks the disk again itself, so a folder that is present keeps its row whoever calls.
void CacheMaintenance::healMissing(const QString& assetID, std::optional<std::uint64_t> epoch) const
{
    if (!database_)
        return;
    // An identifier that is no single path component never names a cache folder: its row, if
    // any, describes nothing on disk.
    if (DerivativeStore::isSafeFolderName(assetID) && CacheFileSystem::exists(root_ + u'/' + assetID))
        return;
    if (!database_->deleteCacheManifestEntries({assetID}, epoch.value_or(CacheSizeAccounting::clearEpoch())))
        invalidateManifestQuietly();
}

bool CacheMaintenance::hasClearingSiblings() const
{
    return !listClearingSiblings(parentOfRoot()).empty();
}

} // namespace tarvo
