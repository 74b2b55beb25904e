// Eviction to the user's size limit and deletion of asset folders.
//
// Folders are moved into a private staging folder inside the root under the asset's stripe lock,
// then removed; the manifest rows of removed folders are deleted in batches, each row only while
// nobody re-recorded it meanwhile.
#include "Store/CacheMaintenance.h"

#include "Store/CacheManifestRebuildFlight.h"
#include "Store/CacheSizeAccounting.h"
#include "Store/CacheStatePaths.h"
#include "Store/CacheWriteLease.h"
#include "Store/Database.h"
#include "Store/DerivativeFileOps.h"
#include "Store/DerivativeStore.h"

#include <QHash>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace tarvo {

namespace {

// Most folders whose eviction marks deleteEntries gathers before their rows are deleted. 130
// removed folders go out as batches of 64, 64 and a final 2.
constexpr qsizetype flushBatchSize = 64;
constexpr double rebuildWaitSeconds = 60.0;

QString upperUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

std::optional<CacheMaintenance::EvictionPlan>
CacheMaintenance::planEviction(std::int64_t toMaxBytes, double headroomFraction, double now,
                               double minIdleSeconds, const QSet<QString>& leased) const
{
    // A limit below 1 yields no plan instead of emptying the cache.
    if (toMaxBytes < 1)
        return std::nullopt;
    std::vector<Entry> all = manifestEntriesOrScan();
    if (all.empty())
        return std::nullopt;
    std::int64_t total = 0;
    // The total includes leased and recently touched folders, which are filtered out only
    // afterwards, so the limit is compared with the whole cache.
    for (const Entry& entry : all)
        total += entry.bytes;
    if (total <= toMaxBytes)
        return std::nullopt;
    double fraction = headroomFraction;
    // This comes before the clamp because NaN passes through std::clamp unchanged and could not be
    // converted to an integer.
    if (!std::isfinite(fraction))
        fraction = 0.9;
    fraction = std::clamp(fraction, 0.0, 1.0);
    // With a limit of 1000 and a fraction of 0.5 the target is 500, so a total of 1200 asks for
    // 700 bytes to go.
    const auto target = static_cast<std::int64_t>(fraction * static_cast<double>(toMaxBytes));

    // Empty folders free nothing; a folder touched within the idle window is in use.
    std::erase_if(all, [&](const Entry& entry) {
        // The idle test is strict: with a window of 60 seconds, a folder touched 59 seconds ago
        // stays and one touched 60 seconds ago is a candidate. An entry at distantPast gets no
        // protection from the window.
        return entry.bytes < 1 || leased.contains(entry.id) ||
               (entry.mtime != distantPast && now - entry.mtime < minIdleSeconds);
    });
    // Oldest first, because deleteEntries walks the list in this order and stops once enough is
    // freed. The id settles equal times, so the order does not vary between runs.
    std::sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) {
        if (a.mtime != b.mtime)
            return a.mtime < b.mtime;
        return a.id < b.id;
    });
    // The candidates may add up to less than the bytes asked for, or be none at all; deletion then
    // ends with the cache still above the target.
    return EvictionPlan{std::move(all), std::max<std::int64_t>(total - target, 0)};
}

CacheMaintenance::Removal CacheMaintenance::evict(std::int64_t toMaxBytes, double headroomFraction,
                                                  double now, double minIdleSeconds,
                                                  const QSet<QString>& leased) const
{
    const std::optional<EvictionPlan> plan =
        planEviction(toMaxBytes, headroomFraction, now, minIdleSeconds, leased);
    if (!plan)
        return {};
    return deleteEntries(plan->candidates, plan->bytesToRemove);
}

CacheMaintenance::Removal CacheMaintenance::deleteEntries(const std::vector<Entry>& entries) const
{
    // No byte goal: the loop goes through the whole list instead of stopping early.
    return deleteEntries(entries, std::nullopt);
}

// Nullopt means the manifest cannot be used, while an empty vector means it is valid and holds
// nothing. The database is dereferenced unchecked, so callers must have made sure there is one.
std::optional<std::vector<CacheMaintenance::Entry>> CacheMaintenance::manifestRowsAsEntries() const
{
    const auto manifest = database_->cacheManifestStats();
    if (!manifest || !manifest->valid)
        return std::nullopt;
    const auto rows = database_->loadCacheManifestEntries();
    if (!rows)
        return std::nullopt;
    if (rows->isEmpty()) {
        if (manifest->dirCount != 0)
            return std::nullopt; // rows and totals disagree
        return std::vector<Entry>{};
    }
    std::vector<Entry> result;
    result.reserve(static_cast<std::size_t>(rows->size()));
    for (const Database::CacheManifestEntry& row : *rows) {
        // Milliseconds become seconds, 1500 giving 1.5; zero or a negative value counts as no
        // known time.
        const double mtime = row.mtimeMs > 0 ? row.mtimeMs / 1000.0 : distantPast;
        result.push_back(Entry{row.assetID, root_ + u'/' + row.assetID, row.bytes, mtime});
    }
    return result;
}

std::vector<CacheMaintenance::Entry> CacheMaintenance::manifestEntriesOrScan() const
{
    if (!database_)
        return entries();
    if (auto rows = manifestRowsAsEntries())
        return std::move(*rows);
    // The stats are read again because nullopt above does not say why. A valid manifest with
    // unreadable or contradictory rows falls back to entries(); an invalid one is rebuilt first.
    const auto manifest = database_->cacheManifestStats();
    if (manifest && manifest->valid)
        return entries();
    // Nothing is evicted on figures that cannot be trusted.
    CacheManifestRebuildFlight::schedule(root_, database_);
    // This blocks the caller. Whatever the wait achieved, the rows decide: if they are still
    // unusable, the empty result makes planEviction plan nothing.
    CacheManifestRebuildFlight::waitIdle(root_, rebuildWaitSeconds);
    if (auto rows = manifestRowsAsEntries())
        return std::move(*rows);
    return {};
}

// Gives the folder to delete only if the id names a direct child of the root and the entry's own
// path agrees with it. deleteEntries skips an entry that gets nullopt.
std::optional<QString> CacheMaintenance::validatedCacheEntryURL(const Entry& entry) const
{
    const QString& id = entry.id;
    // A slash or dot name would lead to another level of the tree, and a null character would cut
    // the path short in a system call.
    if (id.isEmpty() || id == u"." || id == u".." || id.contains(u'/') || id.contains(u':') ||
        id.contains(QChar(0)))
        return std::nullopt;
    const QString root = CacheStatePaths::standardized(root_);
    const QString candidate = CacheStatePaths::standardized(root + u'/' + id);
    const qsizetype slash = candidate.lastIndexOf(u'/');
    // For "/c/x" the slash is at 2 and the parent is "/c"; for "/x" it is at 0, where left(0)
    // would give an empty string instead of "/".
    const QString parent = slash <= 0 ? QStringLiteral("/") : candidate.left(slash);
    if (parent != root)
        return std::nullopt;
    if (CacheStatePaths::standardized(entry.url) != candidate)
        return std::nullopt;
    return candidate;
}

// Each entry is marked, moved into staging and removed there; its row and mark wait for the next
// flush. If the staging folder cannot be set up, nothing is touched and the result is empty.
CacheMaintenance::Removal
CacheMaintenance::deleteEntries(const std::vector<Entry>& entries,
                                std::optional<std::int64_t> minimumBytesToRemove) const
{
    if (entries.empty())
        return {};
    if (!CacheFileSystem::exists(root_) || !refuseSymlinkInPath(root_))
        return {};
    const QString staging = root_ + u'/' + evictingPrefix + upperUuid();
    // createDirectory also succeeds on a link to an existing folder, so the type is checked again
    // without following links.
    if (!refuseSymlinkInPath(staging) || !CacheFileSystem::createDirectory(staging) ||
        CacheFileSystem::typeNoFollow(staging) != CacheFileSystem::EntryType::directory)
        return {};

    // Taken before the rows are loaded, so that after a later clear the batches still carry the
    // epoch their rows belong to.
    const std::uint64_t epoch = CacheSizeAccounting::clearEpoch();
    QHash<QString, Database::CacheManifestEntry> rowsByID;
    if (database_) {
        if (const auto rows = database_->loadCacheManifestEntries()) {
            rowsByID.reserve(rows->size());
            for (const Database::CacheManifestEntry& row : *rows)
                rowsByID.insert(row.assetID, row);
        } else {
            invalidateManifestQuietly();
        }
    }

    const DerivativeFileOps& ops = DerivativeFileOps::live();
    std::int64_t freed = 0;
    std::int64_t removedCount = 0;
    QStringList pending;
    QList<Database::CacheManifestEntry> stagedRows;
    bool leftovers = false;

    // The eviction marks of a batch are held until its rows are gone from the manifest, so that a
    // writer's new record for the asset always comes after the deletion of the old row.
    auto flush = [&] {
        if (database_ && !stagedRows.isEmpty()) {
            // If the deletion fails, rows remain for folders that are gone, so the manifest is
            // invalidated. The marks are released below in either case.
            if (!database_->deleteCacheManifestEntriesIfUnchanged(stagedRows, epoch))
                invalidateManifestQuietly();
        }
        for (const QString& id : pending)
            CacheWriteLease::endEviction(id);
        removedCount += pending.size();
        pending.clear();
        stagedRows.clear();
    };

    for (const Entry& entry : entries) {
        // Checked before each entry, so the last one may overshoot: with a goal of 300 and folders
        // of 200 bytes, two go and 400 are freed.
        if (minimumBytesToRemove && freed >= *minimumBytesToRemove)
            break;
        const std::optional<QString> folder = validatedCacheEntryURL(entry);
        if (!folder)
            continue;
        // From here on each way out must end the mark: directly on failure, or through flush after
        // a removal.
        if (!CacheWriteLease::beginEvictionIfUnleased(entry.id))
            continue;
        const QString staged = staging + u'/' + entry.id + u'-' + upperUuid();
        if (!DerivativeStore::stageDirectoryForEviction(entry.id, *folder, staged)) {
            CacheWriteLease::endEviction(entry.id);
            continue;
        }
        if (ops.removeItem(staged)) {
            pending.append(entry.id);
            // A folder without a row still counts as removed; there is just no row to delete for
            // it.
            if (const auto it = rowsByID.constFind(entry.id); it != rowsByID.cend())
                stagedRows.append(it.value());
            freed += entry.bytes;
            if (pending.size() >= flushBatchSize)
                flush();
        } else {
            // The folder goes back only if nothing has taken its old place meanwhile. Whatever
            // stays in staging no longer matches the manifest, hence the invalidation at the end.
            if (!CacheFileSystem::existsNoFollow(*folder))
                (void)ops.moveItem(staged, *folder);
            if (!leftovers && CacheFileSystem::existsNoFollow(staged))
                leftovers = true;
            CacheWriteLease::endEviction(entry.id);
        }
    }
    // Handles the last, partly filled batch; without it those marks would stay held and their rows
    // would remain.
    flush();

    // A staging folder that still holds something is kept, and listEvictionResidues can find it by
    // its prefix later.
    const auto remaining = CacheFileSystem::listChildren(staging, false);
    if (remaining && remaining->empty())
        (void)CacheFileSystem::removeTree(staging);
    if (database_ && leftovers)
        invalidateManifestQuietly();
    return {removedCount, freed};
}

} // namespace tarvo
