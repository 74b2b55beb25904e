// Rebuilding the cache manifest from a walk of the disk.
#include "Store/CacheMaintenance.h"

#include "Store/CacheManifestRebuildFlight.h"
#include "Store/CacheSizeAccounting.h"
#include "Store/Database.h"

namespace tarvo {

CacheMaintenance::RebuildResult CacheMaintenance::rebuildManifestFromDiskReportingApply() const
{
    // Without a catalogue the walk still yields figures, but applied stays false because nothing
    // was stored.
    if (!database_) {
        const std::vector<Entry> walked = entries();
        std::int64_t total = 0;
        for (const Entry& entry : walked)
            total += entry.bytes;
        return {{total, static_cast<std::int64_t>(walked.size()), false}, false};
    }
    // Taken before the walk, so that the apply is judged by the epoch in which the walk began; an
    // epoch read afterwards would hide a clear that happened in between.
    const std::uint64_t epoch = CacheSizeAccounting::clearEpoch();
    // Read before the walk: every record stamped after this point carries a larger number, and the
    // apply keeps those rows.
    const std::int64_t walkStartSeq = database_->cacheManifestNextSeq().value_or(0);
    const std::vector<Entry> walked = entries();
    std::int64_t total = 0;
    QList<Database::CacheManifestEntry> rows;
    rows.reserve(static_cast<qsizetype>(walked.size()));
    for (const Entry& entry : walked) {
        total += entry.bytes;
        // Entries hold seconds and the manifest milliseconds: 12.5 becomes 12500.
        rows.append(Database::CacheManifestEntry{entry.id, entry.bytes, entry.mtime * 1000.0, 0});
    }
    // A failed apply counts as not applied. The returned figures describe the walk either way, so
    // callers that need the manifest itself to be current must look at applied.
    const bool applied = database_->applyManifestRebuild(rows, walkStartSeq, epoch).value_or(false);
    return {{total, static_cast<std::int64_t>(walked.size()), false}, applied};
}

CacheMaintenance::Stats CacheMaintenance::rebuildManifestFromDisk() const
{
    return rebuildManifestFromDiskReportingApply().stats;
}

void CacheMaintenance::scheduleManifestRebuildIfInvalid() const
{
    if (!database_)
        return;
    // Statistics that cannot be read are treated like an invalid manifest and lead to a rebuild.
    const auto stats = database_->cacheManifestStats();
    if (stats && stats->valid)
        return;
    CacheManifestRebuildFlight::schedule(root_, database_);
}

} // namespace tarvo
