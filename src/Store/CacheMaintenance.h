#pragma once
// Maintenance of the derivative cache on disk: listing and measuring asset folders, the manifest
// in the catalogue (recording, rebuild, statistics), eviction to the user's limit, deletion of
// orphaned folders, clearing, eviction residues, root safety and launch recovery.
//
// A CacheMaintenance value works on one root with an optional catalogue; without a catalogue every
// operation works from the disk alone. None of the maintenance operations fails on a file-system
// or catalogue error: it skips the item, or marks the manifest invalid so that a rebuild corrects
// it. Only root safety and clearing report errors.
//
// The implementation is split by responsibility: CacheMaintenance.cpp (listing, measuring,
// recording), CacheManifestRebuild.cpp, CacheStatistics.cpp, CacheEviction.cpp,
// CacheEvictionResidues.cpp, CacheOrphans.cpp, CacheClearing.cpp and CacheRootSafety.cpp.

#include "Store/CacheFileSystem.h"
#include "Store/CacheMaintenanceError.h"
#include "Store/IdentityTypes.h"

#include <QFuture>
#include <QSet>
#include <QString>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace tarvo {

class Database;

class CacheMaintenance final {
public:
    static constexpr QStringView clearingPrefix = u".clearing-";
    static constexpr QStringView evictingPrefix = u".evicting-";
    static constexpr QStringView temporaryPrefix = u".tmp-";
    // The time of a folder without any dated file, in seconds since 1970 (year 1).
    static constexpr double distantPast = -62135769600.0;

    // One asset folder of the cache.
    struct Entry {
        QString id;  // the folder's name: the asset identifier
        QString url; // the folder's path
        std::int64_t bytes = 0;
        double mtime = distantPast; // newest modification time of its files, seconds since 1970

        bool operator==(const Entry&) const = default;
    };

    struct Stats {
        std::int64_t totalBytes = 0;
        std::int64_t dirCount = 0;
        bool manifestPending = false; // figures not available yet: the manifest is being rebuilt

        static Stats empty() { return {}; }
        bool operator==(const Stats&) const = default;
    };

    struct RebuildResult {
        Stats stats;
        bool applied = false;
        bool operator==(const RebuildResult&) const = default;
    };

    // Asset folders removed and the sum of their entries' sizes.
    struct Removal {
        std::int64_t count = 0;
        std::int64_t bytes = 0;
        bool operator==(const Removal&) const = default;
    };

    struct ClearResult {
        std::int64_t freedBytes = 0; // what the trusted manifest recorded before the clear, else 0
        std::optional<QString> pendingDeleteURL; // the ".clearing-" folder being deleted
        std::uint64_t clearEpoch = 0;
        bool operator==(const ClearResult&) const = default;
    };

    // A root that could not be made usable: refused by the safety rules, or a file-system failure.
    using RootError = std::variant<CacheMaintenanceError, CacheFileSystem::Error>;
    static QString describe(const RootError& error);

    // Without a catalogue argument the value takes the shared accounting catalogue of this moment.
    explicit CacheMaintenance(QString root, std::shared_ptr<Database> database = nullptr);

    const QString& root() const { return root_; }
    const std::shared_ptr<Database>& database() const { return database_; }

    // ---------------------------------------------------------------- listing and recording

    // The asset folders directly inside the root (hidden names and plain files left out),
    // measured; empty when the root cannot be listed.
    std::vector<Entry> entries() const;
    // Records the folder's current size and time in the manifest under `epoch`; a folder that is
    // gone has its row removed instead.
    void recordDirectory(const QString& assetID, std::uint64_t epoch) const;
    // Removes the manifest row of a folder that no longer exists (the process's epoch when none).
    void healMissing(const QString& assetID, std::optional<std::uint64_t> epoch) const;
    bool hasClearingSiblings() const;

    // ---------------------------------------------------------------- manifest rebuild

    // One walk of the disk and one apply to the catalogue.
    RebuildResult rebuildManifestFromDiskReportingApply() const;
    Stats rebuildManifestFromDisk() const;
    // Schedules a background rebuild unless the manifest reads as valid.
    void scheduleManifestRebuildIfInvalid() const;

    // ---------------------------------------------------------------- statistics

    // Figures for the user interface; repairs what an interrupted clear left, and answers pending
    // (scheduling a rebuild) when the manifest cannot be trusted.
    Stats stats() const;
    // The trusted manifest's figures, or nothing.
    std::optional<Stats> quickStats() const;
    // Figures without any side effect; walks the disk when the manifest is not trusted.
    Stats statsReadOnly() const;

    // ---------------------------------------------------------------- eviction and deletion

    // What an eviction would remove: the candidates, oldest first, and how many bytes must go.
    struct EvictionPlan {
        std::vector<Entry> candidates;
        std::int64_t bytesToRemove = 0;
        bool operator==(const EvictionPlan&) const = default;
    };
    // Nothing when the cache is within the limit (or the limit is below 1).
    std::optional<EvictionPlan> planEviction(std::int64_t toMaxBytes, double headroomFraction, double now,
                                             double minIdleSeconds, const QSet<QString>& leased) const;
    // Removes least recently used, unleased, idle folders until the cache is at or below
    // headroomFraction × toMaxBytes. `now` is in seconds since 1970.
    Removal evict(std::int64_t toMaxBytes, double headroomFraction, double now, double minIdleSeconds,
                  const QSet<QString>& leased) const;
    // Deletes the given folders (an orphan report).
    Removal deleteEntries(const std::vector<Entry>& entries) const;

    // ---------------------------------------------------------------- residues and orphans

    static std::vector<QString> listEvictionResidues(const QString& root);
    // Starts the background sweep of eviction residues when there are any; true when started.
    bool scheduleBackgroundEvictionResidueSweep() const;

    using FileExists = std::function<bool(const QString& path)>;
    // The identifiers whose derivatives stay.
    static QSet<QString> liveIDs(const QList<CacheAssetRetentionRecord>& records,
                                 const QSet<QString>& mountedVolumeRoots, const FileExists& fileExists);
    // Pairs (identifier, path): active records without a culling decision.
    static QSet<QString> liveIDs(const QList<std::pair<QString, QString>>& records,
                                 const QSet<QString>& mountedVolumeRoots, const FileExists& fileExists);
    // The cache folders whose identifier is not kept, in walk order.
    std::vector<Entry> orphans(const QSet<QString>& keepIDs) const;

    // ---------------------------------------------------------------- clearing

    std::expected<ClearResult, CacheMaintenanceError> clearAll() const;
    // The ".clearing-" folders (the prefix and an upper-case UUID) in the root's parent folder.
    static std::vector<QString> listClearingSiblings(const QString& parentOfRoot);
    void scheduleBackgroundClearingSweep() const;
    static void sweepClearingSiblingsNow(const QString& parentOfRoot);

    // ---------------------------------------------------------------- root safety and recovery

    // Refuses a linked root, creates it with its parents, marks it excluded from backups and
    // verifies the mark.
    std::expected<void, RootError> prepareRootForUse() const;
    static std::expected<void, CacheMaintenanceError> refuseSymlinkInPath(const QString& path);
    static bool pathsEquivalentUnderSystemAllowlist(const QString& lexical, const QString& resolved);
    // Writes the CACHEDIR.TAG backup exclusion into the root (unless it holds one already) and
    // reads it back.
    static std::expected<void, CacheMaintenanceError> applyAndVerifyBackupExclusion(const QString& root);
    static bool isExcludedFromBackup(const QString& root);
    // Whether the folder holds the tag this program writes: a root the program made its own.
    static bool holdsProgramMarker(const QString& folder);
    // The state folder's "derivatives", or a root that holds the program's marker.
    static bool isProgramOwnedRoot(const QString& root);
    static QString volumeRoot(const QString& path);
    // The once-per-launch recovery; returns at once, the work runs in the background (the future
    // finishes when the recovery itself is done; the sweeps and the rebuild it starts run on).
    static QFuture<void> scheduleLaunchRecovery(const QString& root);

private:
    static std::pair<std::int64_t, double> sizeAndMtime(const QString& folder);
    std::optional<std::vector<Entry>> manifestRowsAsEntries() const;
    std::vector<Entry> manifestEntriesOrScan() const;
    Removal deleteEntries(const std::vector<Entry>& entries,
                          std::optional<std::int64_t> minimumBytesToRemove) const;
    std::optional<QString> validatedCacheEntryURL(const Entry& entry) const;
    void reconcileCrashShapesForStats() const;
    void invalidateManifestQuietly() const;
    QString parentOfRoot() const;

    QString root_;
    std::shared_ptr<Database> database_;
};

} // namespace tarvo
