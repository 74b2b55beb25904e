#pragma once
// Turns a folder on disk into the photo list the window shows: scans it and merges the scan
// into the catalogue, by path when identity mode is off, through identity evidence otherwise.
// Never throws: every outcome, failures included, is one ScanMergeResult. When a merge fails the
// scanned photos still come back, each under a quarantine identifier, so they can be shown
// while no decision, resume point or provenance is ever written for them.

#include "Model/Asset.h"
#include "Scan/Scanner.h"
#include "Store/DatabaseError.h"
#include "Store/IdentityTypes.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <variant>

namespace tarvo {

class Database;

// Why a merge failed: a catalogue or identity persistence error, an identity reconcile error, or
// the failure of a second scan.
struct ScanMergeError {
    std::variant<DatabaseError, IdentityReconcileDatabaseError, Scanner::ScanError> error;

    QString what() const;
    bool operator==(const ScanMergeError&) const = default;
};

// The identity side of a merge in modes shadow and auto. The identity subsystem provides it;
// one observation serves one call (its volume observation before the scan, then the merge).
class IdentityScanObservation {
public:
    virtual ~IdentityScanObservation() = default;

    struct Merged {
        QList<Asset> assets;
        QSet<QString> revisedAssetIDs;
        QSet<QString> relocatedAssetIDs;
    };
    struct Failed {
        ScanMergeError error;
        // The snapshot whose photos come back quarantined: the first one, or a second scan's.
        std::optional<Scanner::Snapshot> mergedSnapshot;
    };
    struct Discarded {};
    using Outcome = std::variant<Merged, Failed, Discarded>;

    // Evidence capture, the optional second observation and the reconcile of one snapshot.
    virtual Outcome merge(const Scanner::Snapshot& snapshot, const QString& folder, IdentityMode mode,
                          const std::optional<IdentityRelinkOffer>& confirmedOffer,
                          const std::function<bool()>& watcherIsStable, std::stop_token stop) = 0;
};

class IdentityScanMerge {
public:
    virtual ~IdentityScanMerge() = default;
    // Observes the folder's volume before the scan; a failure is the merge's error.
    virtual std::expected<std::unique_ptr<IdentityScanObservation>, ScanMergeError>
    observe(Database& database, const QString& folder) = 0;
};

// Parks the scan's child until its caller has published the child's handle, unless the call is
// cancelled first. Cancellation wins over arming.
class ScanStartGate final {
public:
    // Blocks while neither armed nor cancelled; true when armed and not cancelled.
    bool waitArmed();
    void arm();
    void cancel();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool cancelled_ = false;
};

class ScanMergeService final {
public:
    struct ScanMergeResult {
        std::optional<QList<Asset>> scanned; // absent: discarded, nothing to publish
        std::optional<ScanMergeError> mergeError;
        QSet<QString> revisedAssetIDs;
        QSet<QString> relocatedAssetIDs;
        std::optional<IdentityRelinkOffer> relinkOffer;
        bool retryIdentityScan = false;
        // Files of a path merge whose identifier another catalogue row holds: they come back
        // quarantined while the rest of the folder merges normally.
        QStringList identifierConflicts;
        // Photos of the folder whose file names are not valid UTF-8: no path can name them, so
        // they are left out of the list.
        qsizetype unopenableNames = 0;

        bool isDiscarded() const { return !scanned.has_value(); }
        bool operator==(const ScanMergeResult&) const = default;
    };
    static ScanMergeResult discarded() { return {}; }

    using ScanFunction = std::function<std::expected<Scanner::Snapshot, Scanner::ScanError>(
        const QString& folder, std::stop_token stop)>;

    // Without an identity merge, modes shadow and auto merge by path like mode off.
    explicit ScanMergeService(std::shared_ptr<IdentityScanMerge> identity = {}, ScanFunction scan = {});

    // Blocks the calling thread for the scan and the catalogue work (run it off the GUI thread);
    // `stop` cancels. `database` is null when the application runs without a catalogue;
    // `watcherIsStable` is absent without a folder watcher.
    ScanMergeResult scanAndUpsert(const QString& folder, Database* database, bool touchRecent,
                                  std::function<bool()> watcherIsStable = {},
                                  std::optional<IdentityRelinkOffer> confirmedOffer = std::nullopt,
                                  std::stop_token stop = {}) const;

    // Vetoes whose cause may pass are retried, unless the scan was an explicit confirmation.
    static bool identityShouldRetry(WholeFolderRelinkVeto veto, bool wasExplicitConfirmation);

    // The photo as the window may show it while its merge failed.
    static Asset quarantined(const Asset& scanned);

private:
    ScanMergeResult childBody(ScanStartGate& gate, const QString& folder, Database* database,
                              bool touchRecent, const std::function<bool()>& watcherIsStable,
                              const std::optional<IdentityRelinkOffer>& confirmedOffer,
                              std::stop_token stop) const;
    ScanMergeResult scanBody(const QString& folder, Database* database, bool touchRecent,
                             const std::function<bool()>& watcherIsStable,
                             const std::optional<IdentityRelinkOffer>& confirmedOffer,
                             std::stop_token stop) const;
    ScanMergeResult failure(ScanMergeError error, const Scanner::Snapshot& merged,
                            const std::optional<IdentityRelinkOffer>& confirmedOffer) const;

    std::shared_ptr<IdentityScanMerge> identity_;
    ScanFunction scan_;
};

} // namespace tarvo
