// Which cache folders no catalogued photo needs any more. The rules keep derivatives whenever in
// doubt: a photo on a volume that is not mounted, a photo without a known path, and a missing
// photo that carries a decision keep theirs.
#include "Store/CacheMaintenance.h"

namespace tarvo {

namespace {

bool activeRecordIsLive(const std::optional<QString>& path, const QSet<QString>& mountedVolumeRoots,
                        const CacheMaintenance::FileExists& fileExists)
{
    if (!path)
        return true;
    const QString volume = CacheMaintenance::volumeRoot(*path);
    if (volume != u"/" && !mountedVolumeRoots.contains(volume))
        return true; // the file cannot be tested while its volume is away
    return fileExists(*path);
}

} // namespace

QSet<QString> CacheMaintenance::liveIDs(const QList<CacheAssetRetentionRecord>& records,
                                        const QSet<QString>& mountedVolumeRoots, const FileExists& fileExists)
{
    QSet<QString> live;
    live.reserve(records.size());
    for (const CacheAssetRetentionRecord& record : records) {
        if (live.contains(record.id))
            continue;
        const bool keep = record.locationState == IdentityLocationState::inactive
                              ? record.hasNonDefaultCulling
                              : activeRecordIsLive(record.path, mountedVolumeRoots, fileExists);
        if (keep)
            live.insert(record.id);
    }
    return live;
}

QSet<QString> CacheMaintenance::liveIDs(const QList<std::pair<QString, QString>>& records,
                                        const QSet<QString>& mountedVolumeRoots, const FileExists& fileExists)
{
    QList<CacheAssetRetentionRecord> full;
    full.reserve(records.size());
    for (const auto& [id, path] : records)
        full.append(CacheAssetRetentionRecord(id, path, IdentityLocationState::active, 0, std::nullopt,
                                              Pick::none, false));
    return liveIDs(full, mountedVolumeRoots, fileExists);
}

std::vector<CacheMaintenance::Entry> CacheMaintenance::orphans(const QSet<QString>& keepIDs) const
{
    std::vector<Entry> result;
    for (Entry& entry : entries())
        if (!keepIDs.contains(entry.id))
            result.push_back(std::move(entry));
    return result;
}

} // namespace tarvo
