#pragma once
// The one connection to the catalogue "cull.sqlite". Every public operation takes the
// connection's recursive lock for its whole run and reports failures as DatabaseError values.
// Bodies named "...Unlocked" are for callers that already hold the lock (withConnectionLock)
// and want several operations to run as one unit.
//
// Inside the catalogue's own source files failures travel as thrown DatabaseError values and
// are turned into std::expected at the public edge (guarded / catching below).

#include "Model/Asset.h"
#include "Platform/JsonWriter.h"
#include "Store/DatabaseError.h"
#include "Store/IdentityEvidence.h"
#include "Store/IdentityReconcilePlan.h"
#include "Store/IdentityTypes.h"
#include "Store/RecentFolder.h"
#include "Store/XmpProvenance.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tarvo {

// Owns one prepared statement and finalises it on every path.
class Statement {
public:
    Statement() = default;
    explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}
    ~Statement();
    Statement(Statement&& other) noexcept : statement_(std::exchange(other.statement_, nullptr)) {}
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* get() const { return statement_; }
    operator sqlite3_stmt*() const { return statement_; }

    int step();
    // Reset and clear the bindings before the next item of a batch.
    void rearm();

private:
    sqlite3_stmt* statement_ = nullptr;
};

// The scanned side of a folder merge as the catalogue needs it.
struct CatalogueScan {
    QList<Asset> assets;          // natural order of full paths
    bool complete = true;         // the walk covered the whole tree
    QStringList statFailurePaths; // supported files that exist but could not be examined
};

// A failed identity write: a catalogue failure, or a refusal such as a row that changed under it.
using IdentityWriteError = std::variant<DatabaseError, IdentityReconcileDatabaseError>;

class Database final {
public:
    static constexpr std::int32_t supportedSchemaVersion = 6;
    static constexpr qsizetype maxParametersPerStatement = 900;

    // ---------------------------------------------------------------- connection, statements

    // Opens (creating owner-only when missing, never through a symbolic link) and migrates the
    // catalogue at `path`; without a path, an in-memory catalogue that persists nothing. A file
    // that is not a sound catalogue (its header, its size, SQLite's quick check) is refused with
    // code 1 before anything is written, and left byte for byte as it was with its write-ahead
    // log; so is any file the open refuses for another reason. Another program that holds the
    // catalogue for a moment (its close folding the log into the file, its rebuilding of the
    // log's index after a crash, a lock of its own) is waited for, up to `patience`, while
    // `busyWaitObserver` hears of the wait as BusyWait tells it; only then is a busy catalogue
    // refused.
    static constexpr std::chrono::milliseconds openPatience{10'000};
    static std::expected<std::shared_ptr<Database>, DatabaseError> open(const std::optional<QString>& path);
    static std::expected<std::shared_ptr<Database>, DatabaseError>
    open(const std::optional<QString>& path, std::chrono::milliseconds patience,
         std::function<void(bool waiting)> busyWaitObserver);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    sqlite3* handle() const { return handle_; }
    const std::optional<QString>& storeURL() const { return storeURL_; }

    // How far a fold of the write-ahead log got.
    struct LogFold {
        // Every frame of the log is in the catalogue file: the file alone holds every committed
        // write, as a backup or a move of that one file takes it.
        bool fileIsWhole = false;
        // The log was emptied as well.
        bool logIsEmpty = false;
        bool operator==(const LogFold&) const = default;
    };
    // Folds the write-ahead log into the catalogue file and empties the log. While a reader of
    // another program holds the frames of its snapshot (or the whole log, to empty it), the fold
    // is tried again, with short waits, until `patience` has passed; then it answers how far it
    // got. A failure of the disk is an error.
    std::expected<LogFold, DatabaseError> checkpointWriteAheadLog(std::chrono::milliseconds patience = {});

    // Work that waits for another program to let go of the catalogue says so for as long as it
    // waits, so that the window can tell the user why nothing happens meanwhile. The observer
    // hears true when the first such wait begins and false when the last one ends, on the
    // waiting thread; an empty one stops the calls (none is under way once this returns).
    class BusyWait final {
    public:
        explicit BusyWait(Database& database);
        ~BusyWait();
        BusyWait(const BusyWait&) = delete;
        BusyWait& operator=(const BusyWait&) = delete;

    private:
        Database& database_;
    };
    void setBusyWaitObserver(std::function<void(bool waiting)> observer);

    std::expected<void, DatabaseError> exec(const QByteArray& sql);
    std::expected<Statement, DatabaseError> prepare(const QByteArray& sql);
    // Context, ": ", then the connection's current SQLite message (code 2).
    DatabaseError dbError(const QString& context) const;
    // Rows the connection's last completed write changed.
    std::int64_t changes() const;

    static void bindText(sqlite3_stmt* statement, int index, const std::optional<QString>& value);
    static void bindInt(sqlite3_stmt* statement, int index, std::optional<std::int64_t> value);
    static void bindDouble(sqlite3_stmt* statement, int index, double value);
    // A byte string as a blob SQLite copies; an empty one binds a zero-length blob, not NULL.
    static void bindBlob(sqlite3_stmt* statement, int index, const QByteArray& value);
    static std::optional<QString> columnText(sqlite3_stmt* statement, int column);
    static std::optional<std::int64_t> columnInt(sqlite3_stmt* statement, int column);
    static std::optional<double> columnDouble(sqlite3_stmt* statement, int column);

    std::recursive_mutex& connectionLock() const { return lock_; }
    template <class F> decltype(auto) withConnectionLock(F&& body) const
    {
        std::lock_guard guard(lock_);
        return std::forward<F>(body)();
    }

    // An open write transaction (BEGIN IMMEDIATE) that holds the connection's lock until it ends:
    // what the operations that write inside a caller's transaction take, so that none can run
    // outside one. It ends with commit(), or is rolled back when it ends otherwise.
    class WriteTransaction {
    public:
        WriteTransaction(WriteTransaction&& other) noexcept;
        WriteTransaction& operator=(WriteTransaction&&) = delete;
        ~WriteTransaction();
        Database& database() const { return *database_; }
        std::expected<void, DatabaseError> commit();
        // Rolls back now (its own error dropped); nothing later commits it.
        void rollback();

    private:
        friend class Database;
        WriteTransaction(Database& database, std::unique_lock<std::recursive_mutex> lock)
            : database_(&database), lock_(std::move(lock))
        {
        }
        Database* database_;
        std::unique_lock<std::recursive_mutex> lock_;
        bool open_ = true;
    };
    std::expected<WriteTransaction, DatabaseError> beginWrite();

    // ---------------------------------------------------------------- schema and analysis

    // Clears stored analysis computed by an older analysis revision; the number of rows cleared.
    std::expected<std::int64_t, DatabaseError> alignStoredAnalysisWithRevision();

    // ---------------------------------------------------------------- pre-v6 checkpoint

    // The checkpoint's name: the catalogue path with ".pre-v6" appended.
    static QString preV6CheckpointURL(const QString& cataloguePath);
    // SHA-256 over every schema object and every row of every table (the checkpoint's own
    // metadata table left out), as 64 lower-case hexadecimal digits.
    static std::expected<QString, DatabaseError> checkpointContentFingerprint(sqlite3* connection);

    // ---------------------------------------------------------------- asset rows

    // How the path upsert treats a new path whose identifier already belongs to another row:
    // fail the whole upsert, or leave that row alone and return the file quarantined.
    enum class IdentifierConflict { fail, quarantine };

    struct DerivativePresence {
        QString id;
        std::int64_t size = 0;
        double mtimeMs = 0;
        std::optional<bool> hasPreview;
        std::optional<bool> hasThumb;
        std::optional<bool> hasGrid;
        bool operator==(const DerivativePresence&) const = default;
    };
    struct GroupAssignment {
        QString id;
        std::optional<QString> group;
        bool operator==(const GroupAssignment&) const = default;
    };
    struct CacheKey {
        std::int64_t size = 0;
        double mtimeMs = 0;
        bool operator==(const CacheKey&) const = default;
    };

    // Merges scanned files by path; never touches decisions. Returns the stored rows in the
    // given order (the given asset where no active row has its path).
    std::expected<QList<Asset>, DatabaseError>
    upsert(const QList<Asset>& scanned, IdentifierConflict onConflict = IdentifierConflict::fail);
    std::expected<QList<Asset>, DatabaseError>
    upsertUnlocked(const QList<Asset>& scanned, IdentifierConflict onConflict = IdentifierConflict::fail);
    std::expected<QList<Asset>, DatabaseError>
    upsertScanSnapshot(const CatalogueScan& scan, const QString& folder,
                       IdentifierConflict onConflict = IdentifierConflict::fail);
    std::expected<QList<Asset>, DatabaseError>
    upsertScanSnapshotUnlocked(const CatalogueScan& scan, const QString& folder,
                               IdentifierConflict onConflict = IdentifierConflict::fail);
    // Active rows anywhere under the folder, natural order of full paths.
    std::expected<QList<Asset>, DatabaseError> assetsForFolder(const QString& folder);
    std::expected<QList<Asset>, DatabaseError> assetsForFolderLegacyLike(const QString& folder);
    // (identifier, path) of every active row.
    std::expected<QList<std::pair<QString, QString>>, DatabaseError> allAssetPaths();
    // Stores an indexing result only while the row still has the revision it was computed for.
    std::expected<void, DatabaseError> saveIndexResult(const Asset& asset);
    std::expected<void, DatabaseError> saveIndexResultUnlocked(const Asset& asset);
    std::expected<void, DatabaseError> setDerivativePresenceBatch(const QList<DerivativePresence>& batch);
    std::expected<void, DatabaseError> setGroups(const QList<GroupAssignment>& groups);
    std::expected<void, DatabaseError> setGroup(const QString& id, const std::optional<QString>& group);
    // Writes a decision. Quarantined identifiers are never written; with requireAssetRow that
    // is an error, like any identifier that matched no row.
    std::expected<void, DatabaseError> setCulling(const QString& id, std::int64_t rating,
                                                  std::optional<LabelColor> label, Pick pick,
                                                  bool requireAssetRow);
    std::expected<void, DatabaseError> setCullingUnlocked(const QString& id, std::int64_t rating,
                                                          std::optional<LabelColor> label, Pick pick,
                                                          bool requireAssetRow);
    std::int64_t lastUpsertWriteCount() const;
    std::int64_t cumulativeUpsertWriteCount() const;
    void resetCumulativeUpsertWriteCount();

    // Shared with identity reconciliation (lock held by the caller).
    std::expected<QHash<QString, Asset>, DatabaseError> loadByPaths(const QStringList& paths);
    std::expected<QHash<QString, CacheKey>, DatabaseError> loadCacheKeysByPath(const QStringList& paths);
    static Asset readAsset(sqlite3_stmt* statement);
    static QList<Asset> naturalSorted(QList<Asset> assets);

    // ---------------------------------------------------------------- recent folders, resume point

    // Keys every folder by its canonical path.
    std::expected<void, DatabaseError> recordRecentFolder(const QString& folder,
                                                          std::optional<std::int64_t> assetCount);
    std::expected<void, DatabaseError> recordRecentFolderUnlocked(const QString& folder,
                                                                  std::optional<std::int64_t> assetCount);
    std::expected<QList<RecentFolder>, DatabaseError> recentFolders(std::int64_t limit);
    std::expected<QList<RecentFolder>, DatabaseError> recentFoldersUnlocked(std::int64_t limit);
    std::expected<void, DatabaseError> removeRecentFolder(const QString& folder);
    std::expected<std::optional<QString>, DatabaseError> lastAsset(const QString& folder);
    // Quarantined identifiers are ignored; an absent identifier clears the resume point.
    std::expected<void, DatabaseError> setLastAsset(const QString& folder,
                                                    const std::optional<QString>& assetID);
    std::expected<void, DatabaseError> setLastAssetUnlocked(const QString& folder,
                                                            const std::optional<QString>& assetID);

    // ---------------------------------------------------------------- the persistence lane's writes
    // (DatabaseCullingBatch.cpp)

    // A decision, or a folder's resume point, as the lane writes it.
    struct CullingWrite {
        enum class Kind { culling, resumePoint };
        Kind kind = Kind::culling;
        QString id;     // the photo (its decision, or the resume point)
        QString folder; // resumePoint
        std::int64_t rating = 0;
        std::optional<LabelColor> label;
        Pick pick = Pick::none;
    };
    // Why writes did not land, and whether the same writes may land at a later try: the catalogue
    // locked by someone else, the disk full or failing for now. Anything else (a missing table, a
    // guard trigger, a damaged file) would fail the same way again.
    struct CullingWriteRefusal {
        DatabaseError error;
        bool mayLandLater = false;
    };
    // Every write in one immediate transaction, rolled back whole when one fails; for each, whether
    // it changed a row (a decision for an identifier no row has changes none).
    std::expected<std::vector<bool>, CullingWriteRefusal>
    writeCullingBatch(const std::vector<CullingWrite>& writes);
    // One write in a transaction of its own.
    std::expected<bool, CullingWriteRefusal> writeCullingAlone(const CullingWrite& write);

    // ---------------------------------------------------------------- XMP provenance

    std::expected<QHash<QString, XmpProvenance>, DatabaseError>
    loadXmpProvenance(const QStringList& sidecarPaths);
    // Rows of quarantined photos are dropped before anything is written.
    std::expected<void, DatabaseError> upsertXmpProvenance(const QList<XmpProvenance>& rows);
    std::expected<void, DatabaseError> deleteXmpProvenance(const QStringList& sidecarPaths);

    // ---------------------------------------------------------------- identity settings

    // The stored mode ("off" without a row), overridden by TARVO_IDENTITY_MODE when that holds
    // exactly "off", "shadow" or "auto". Takes the lock.
    std::expected<IdentityMode, DatabaseError> identityMode(const QProcessEnvironment& environment);
    // Stores a mode in a transaction of its own; a change to shadow or auto from anything else
    // restarts the shadow back-fill pass. No journal row.
    std::expected<void, DatabaseError> setIdentityMode(IdentityMode mode);
    std::expected<bool, DatabaseError> identityCircuitBreakerOpen();
    // Closes the breaker and journals the reset together, under the mode in force.
    std::expected<void, DatabaseError> resetIdentityCircuitBreaker(
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    // The whole journal in sequence order.
    std::expected<QList<IdentityRelinkJournalRecord>, DatabaseError> identityRelinkJournal();

    // For catalogue code that holds the lock; those that take a write transaction write inside it
    // and never begin, commit or roll back.
    std::expected<bool, DatabaseError> identityCircuitBreakerOpenLocked();
    std::expected<void, DatabaseError> setIdentityCircuitBreakerLocked(bool open);
    // One journal row: the payload written compactly with sorted keys and every "/" escaped.
    std::expected<void, DatabaseError> appendIdentityJournal(WriteTransaction& transaction,
                                                             const QString& kind, IdentityMode mode,
                                                             bool applied, const JsonObject& payload,
                                                             bool reversible);
    std::expected<void, DatabaseError> appendIdentityRelinkOffer(WriteTransaction& transaction,
                                                                 const IdentityRelinkOffer& offer,
                                                                 IdentityMode mode);
    // Opens the breaker first, then journals the plan's conflicts.
    std::expected<void, DatabaseError> appendIdentityConflicts(WriteTransaction& transaction,
                                                               const IdentityReconcilePlan& plan,
                                                               IdentityMode mode);
    // "shadow_observation" in mode shadow, "breaker_suppressed" otherwise, with the relocated moves.
    std::expected<void, DatabaseError> appendSuppressedIdentityRelocations(WriteTransaction& transaction,
                                                                           const IdentityReconcilePlan& plan,
                                                                           bool breakerOpen,
                                                                           IdentityMode mode);

    // Every catalogue photo with its location and stored locators, ascending identifier. The
    // folder does not narrow it: moves from anywhere and inactive photos must be recognised.
    std::expected<QList<IdentityCatalogEntry>, DatabaseError>
    loadIdentityCatalogEntriesInScope(const QString& folder);
    std::expected<QList<IdentityLocatorRecord>, DatabaseError> loadIdentityLocators(const QString& assetID);
    // Stores a file's captured locators under the photo it was resolved to, inside the caller's
    // transaction: strong ones are never written, unchanged ones not rewritten, and provider kinds
    // the capture no longer shows removed. The number of rows written or removed.
    std::expected<std::int64_t, DatabaseError>
    persistResolvedIdentityLocatorsLocked(const QString& assetID,
                                          const QList<IdentityLocatorRecord>& records);
    // Same kind, volume key, strength, provider class and payload bytes. (Our content-window
    // generations are equal exactly when their bytes are, so no payload needs decoding.)
    static bool identityLocatorsEquivalent(const IdentityLocatorRecord& a, const IdentityLocatorRecord& b);
    // The stored list still is the reference one: one equivalent locator per kind, in any order.
    static bool identityLocatorSetsEquivalent(const QList<IdentityLocatorRecord>& stored,
                                              const QList<IdentityLocatorRecord>& reference);
    // The same file state: path, size, time bits, device number and the set of locators.
    static bool identityScanObservationsEquivalent(const IdentityScanEntry& a, const IdentityScanEntry& b);
    // Makes the plan's proven-missing photos inactive (mode auto, breaker closed, a root that allows
    // it and every file seen on its volume session), keeping their rows and decisions, and clears
    // the resume points that named them.
    std::expected<IdentityDeactivationResult, IdentityWriteError>
    deactivateProvenMissingAssets(WriteTransaction& transaction, const IdentityReconcilePlan& plan,
                                  const QList<IdentityCatalogEntry>& catalogSnapshot,
                                  const QHash<QString, IdentityScanEntry>& scanLocators,
                                  const std::optional<IdentityMountedRootObservation>& rootObservation,
                                  IdentityMode mode);
    // Starts a new shadow back-fill pass.
    std::expected<void, DatabaseError> restartShadowBackfillPass(WriteTransaction& transaction);
    // Counts the asset rows a committed identity reconcile wrote, as a path upsert counts its own.
    void recordIdentityReconcileWrites(std::int64_t assetWrites);

    // ---------------------------------------------------------------- cache manifest
    // The derivative cache's manifest (DatabaseCacheManifest.cpp): a summary row with totals,
    // validity, the clear epoch and a sequence counter, and one row per asset folder. Writes
    // carrying an older epoch change nothing; a stale epoch is no error.

    struct CacheManifestStats {
        std::int64_t totalBytes = 0;
        std::int64_t dirCount = 0;
        bool valid = false;
        std::uint64_t clearEpoch = 0;
        bool operator==(const CacheManifestStats&) const = default;
    };
    struct CacheManifestEntry {
        QString assetID;
        std::int64_t bytes = 0;
        double mtimeMs = 0; // the folder's time as its caller measured it, ms since 1970
        std::int64_t lastSeq = 0;
        bool operator==(const CacheManifestEntry&) const = default;
    };

    // Zeros, not valid, epoch 0 without the summary row.
    std::expected<CacheManifestStats, DatabaseError> cacheManifestStats();
    std::expected<std::int64_t, DatabaseError> cacheManifestNextSeq();
    std::expected<QList<CacheManifestEntry>, DatabaseError> loadCacheManifestEntries();
    std::expected<void, DatabaseError> invalidateCacheManifest();
    // True when written; false when the epoch is stale.
    std::expected<bool, DatabaseError> upsertCacheManifestEntry(const QString& assetID, std::int64_t bytes,
                                                                double mtimeMs, std::uint64_t epoch);
    // Applies a complete walk; rows recorded after walkStartSeq stay. False when the epoch is stale.
    std::expected<bool, DatabaseError> applyManifestRebuild(const QList<CacheManifestEntry>& entries,
                                                            std::int64_t walkStartSeq, std::uint64_t epoch);
    // With an epoch, nothing is removed unless it is the manifest's.
    std::expected<void, DatabaseError> deleteCacheManifestEntries(const QStringList& assetIDs,
                                                                  std::optional<std::uint64_t> epoch);
    // Removes only rows whose sequence number is still the given one; the identifiers removed.
    std::expected<QSet<QString>, DatabaseError>
    deleteCacheManifestEntriesIfUnchanged(const QList<CacheManifestEntry>& entries, std::uint64_t epoch);
    // Empties the manifest for a cleared cache; the new epoch.
    std::expected<std::uint64_t, DatabaseError> resetCacheManifestAndBumpEpoch();
    std::expected<void, DatabaseError> resetCacheManifest(std::uint64_t epoch);
    // One record per asset row, active and inactive alike.
    std::expected<QList<CacheAssetRetentionRecord>, DatabaseError> cacheRetentionRecords();

    // ---------------------------------------------------------------- end of cache manifest

    // ---------------------------------------------------------------- inactive photos, locator lookups
    // (DatabaseIdentityInactive.cpp)

    // Where one photo stands; nothing for an unknown identifier or a row without a usable location.
    std::expected<std::optional<IdentityAssetLocation>, DatabaseError>
    identityLocation(const QString& assetID);
    // Every inactive photo, most recently deactivated first, ties by last known path.
    std::expected<QList<IdentityInactiveAsset>, DatabaseError> inactiveIdentityAssets();
    // For the manual relink, the lock held by the caller: the active photo that holds `path`, if
    // any; whether a photo other than `assetID` and `retiredID` does; and the reactivation of the
    // candidate's inactive photo at the scanned file's path, true when exactly that row changed.
    std::expected<std::optional<QString>, DatabaseError> identityPathHolderLocked(const QString& path);
    std::expected<bool, DatabaseError>
    identityPathHeldByOtherLocked(const QString& path, const QString& assetID,
                                  const std::optional<QString>& retiredID = std::nullopt);
    std::expected<bool, DatabaseError>
    reactivateInactiveAsset(WriteTransaction& transaction, const IdentityInactiveRelinkCandidate& candidate,
                            const Asset& scanned);
    // Removes the active photo `retiredID` at `path` while it still carries no decision (no
    // rating, label or pick), with its evidence and sidecar provenance, and hands a folder's
    // resume point on it to `successorID`; true when exactly that row went.
    std::expected<bool, DatabaseError> retireUndecidedAsset(WriteTransaction& transaction,
                                                            const QString& retiredID, const QString& path,
                                                            const QString& successorID);
    // The stored locators of `kind` under the volume key (none: rows without one) ordered by
    // asset; with the payload's bytes, except for generation kinds, whose payloads the caller
    // compares by what they decode to.
    std::expected<QList<IdentityLocatorRecord>, DatabaseError>
    identityLocatorRowsForValue(const QString& kind, const std::optional<QString>& volumeKey,
                                const QByteArray& payload);

    // ---------------------------------------------------------------- shadow back-fill
    // (DatabaseIdentityBackfill.cpp) Every write re-reads the mode in force and re-checks the
    // candidate's row inside its own transaction; the cursor only moves forward within its pass.

    std::expected<bool, DatabaseError> identityBackfillIsExhausted();
    // The next active photos after the cursor in identifier order; an empty batch marks the pass
    // exhausted and counts it as done.
    std::expected<QList<IdentityBackfillCandidate>, DatabaseError> identityBackfillBatch(int limit);
    // Journals "shadow_capture_failure" and moves the cursor past the candidate.
    std::expected<void, DatabaseError> recordIdentityBackfillFailure(
        const IdentityBackfillCandidate& candidate, IdentityMode mode, const QString& errorDescription,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    // Stores the candidate's captured locators (never over a strong one, unchanged ones not
    // rewritten, managed kinds the capture lacks removed), journals "shadow_observation" when
    // anything changed, and moves the cursor past it. The rows written or removed.
    std::expected<std::int64_t, DatabaseError>
    persistIdentityCapture(const IdentityBackfillCandidate& candidate,
                           const QList<IdentityLocatorRecord>& records, IdentityMode mode,
                           const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

private:
    Database() = default;

    // Turns a thrown DatabaseError into the expected form; `guarded` also holds the lock.
    template <class F> auto catching(F&& body) -> std::expected<std::invoke_result_t<F>, DatabaseError>
    {
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
                std::forward<F>(body)();
                return {};
            } else {
                return std::forward<F>(body)();
            }
        } catch (const DatabaseError& error) {
            return std::unexpected(error);
        }
    }
    template <class F> auto guarded(F&& body) -> std::expected<std::invoke_result_t<F>, DatabaseError>
    {
        std::lock_guard guard(lock_);
        return catching(std::forward<F>(body));
    }
    // BEGIN IMMEDIATE, the body, COMMIT; on any failure ROLLBACK (its own error dropped) and
    // rethrow the first error.
    template <class F> void inTransaction(F&& body)
    {
        execOrThrow("BEGIN IMMEDIATE TRANSACTION;");
        try {
            std::forward<F>(body)();
            execOrThrow("COMMIT;");
        } catch (...) {
            rollbackQuietly();
            throw;
        }
    }

    static int registerSchemaWriterFunction(sqlite3* connection);
    // Soundness before the first write (DatabaseSoundness.cpp): why the file's bytes show it is
    // no catalogue, and why SQLite's quick check finds it damaged (throws when the check cannot
    // run at all, and for a newer schema version).
    static std::optional<QString> damageInCatalogueFile(const QString& path);
    // The catalogue files this process has open through a connection, by device and inode.
    // POSIX drops every lock a process holds on a file when it closes any descriptor of that
    // file, so while one of ours is open the file is read only through SQLite, which keeps its
    // descriptors until its last connection goes; otherwise another program could take the file
    // for unused, fold the log and delete it under our connection.
    using FileKey = std::pair<std::uint64_t, std::uint64_t>;
    static std::optional<FileKey> noteFileOpen(const QByteArray& encodedPath);
    static void noteFileClosed(const FileKey& key);
    static bool isFileOpenInProcess(const QByteArray& encodedPath);
    std::optional<QString> quickCheckDamage(const std::optional<QByteArray>& noFollowPath);
    // The open's reads and writes of the file: the quick check's verdict on damage, then the
    // migration and the alignment; run again while another connection holds the file, until
    // `patience` has passed.
    std::expected<std::optional<QString>, DatabaseError>
    checkAndMigrateWaitingOutBusy(const std::optional<QByteArray>& noFollowPath,
                                  std::chrono::milliseconds patience);
    void execOrThrow(const QByteArray& sql);
    Statement prepareOrThrow(const QByteArray& sql);
    [[noreturn]] void fail(const QString& context) const;
    // Steps a write; anything but done throws with the context.
    void stepDone(Statement& statement, const char* context);
    void rollbackQuietly();

    // Schema (DatabaseSchema.cpp)
    void migrate();
    void migrationBody(std::int32_t version);
    void migrateToV6();
    std::int32_t readUserVersion();
    bool hasColumn(const QByteArray& table, const QByteArray& column);
    void addColumnIfMissing(const QByteArray& table, const QByteArray& column, const QByteArray& declaration);
    std::int64_t alignStoredAnalysisBody();

    // Checkpoint (DatabaseCheckpoint.cpp)
    void createPreV6CheckpointIfNeeded(std::int32_t currentVersion);
    bool hasUserTables();

    // Asset rows (DatabaseAssets.cpp)
    QList<Asset> upsertBody(const QList<Asset>& scanned, IdentifierConflict onConflict);
    QList<Asset> upsertScanSnapshotBody(const CatalogueScan& scan, const QString& folder,
                                        IdentifierConflict onConflict);
    QList<Asset> assetsForFolderBody(const QString& folder);
    QHash<QString, Asset> loadByPathsBody(const QStringList& paths);
    template <class F> void forEachStoredRow(const QStringList& paths, F&& take);
    QHash<QString, CacheKey> loadCacheKeysByPathBody(const QStringList& paths);
    QHash<QString, QString> pathsOwningIdentifiers(const QStringList& ids);
    void saveIndexResultBody(const Asset& asset);
    void setDerivativePresenceStatements(const QList<DerivativePresence>& batch);
    void setCullingBody(const QString& id, std::int64_t rating, std::optional<LabelColor> label, Pick pick,
                        bool requireAssetRow);

    // Identity settings and journal (DatabaseIdentity.cpp, DatabaseIdentityJournal.cpp)
    IdentityMode identityModeBody(const QProcessEnvironment& environment);
    bool identityCircuitBreakerOpenBody();
    void setIdentityCircuitBreakerBody(bool open);
    void appendIdentityJournalBody(const QString& kind, IdentityMode mode, bool applied,
                                   const JsonObject& payload, bool reversible);
    void restartShadowBackfill();
    IdentityLocatorRecord readIdentityLocator(sqlite3_stmt* statement) const;
    // Writes the locators that differ from the stored ones (a stored strong one is never
    // replaced) and removes stored capture kinds that `incoming` lacks; `incoming` holds one
    // locator per kind of this asset and no strong one.
    struct LocatorWrites {
        QStringList writtenKinds; // in the order given
        QStringList removedKinds; // ascending
    };
    LocatorWrites writeIdentityLocatorsBody(const QString& assetID,
                                            const QList<IdentityLocatorRecord>& incoming,
                                            const char* writeContext, const char* removeContext);
    QList<IdentityLocatorRecord> loadIdentityLocatorsBody(const QString& assetID);

    // Shadow back-fill (DatabaseIdentityBackfill.cpp)
    void requireCurrentBackfillCandidate(const IdentityBackfillCandidate& candidate);
    void advanceIdentityBackfillCursor(const QString& assetID, std::int64_t expectedPass);

    // Recent folders (DatabaseRecents.cpp)
    void recordRecentFolderBody(const QString& folder, std::optional<std::int64_t> assetCount);
    QList<RecentFolder> recentFoldersBody(std::int64_t limit);
    void setLastAssetBody(const QString& folder, const std::optional<QString>& assetID);

    sqlite3* handle_ = nullptr;
    std::optional<QString> storeURL_;
    std::optional<FileKey> openFile_;
    mutable std::recursive_mutex lock_;
    std::mutex busyWaitLock_;
    int busyWaits_ = 0;
    std::function<void(bool)> busyWaitObserver_;
    std::int64_t lastUpsertWriteCount_ = 0;
    std::int64_t cumulativeUpsertWriteCount_ = 0;
};

} // namespace tarvo
