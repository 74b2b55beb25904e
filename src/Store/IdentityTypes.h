#pragma once
// The small values of file identity that the catalogue, the scan merge and the identity
// subsystem exchange: the identity mode and its rule, the identity persistence errors, catalogue
// identifiers (quarantine and random), location state, stored locators and journal rows,
// back-fill candidates, cache-retention records, the relink values a merge can report and the
// errors a reconcile reports. Times are seconds since 1970 as doubles, as the catalogue stores them.

#include "Model/Asset.h"

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <cstdint>
#include <optional>

namespace tarvo {

// How a scan is merged: by path alone (off), with identity evidence reconciled but no
// relocation applied (shadow), or with relocations applied (auto).
enum class IdentityMode { off, shadow, automatic };
QString rawValue(IdentityMode mode);
// Exactly "off", "shadow" or "auto"; any other text (other capitals, blanks) gives nothing.
std::optional<IdentityMode> identityModeFromRaw(const QString& raw);
// Whether evidence is captured at all: false only for off.
bool capturesLocators(IdentityMode mode);

namespace IdentityModes {

inline constexpr std::array allCases{IdentityMode::off, IdentityMode::shadow, IdentityMode::automatic};
inline constexpr IdentityMode shippingDefault = IdentityMode::off;

// The mode in force: the stored one (off when none is stored), unless TARVO_IDENTITY_MODE holds
// exactly one of the three raw values, which then wins. Any other value is ignored silently.
IdentityMode resolve(std::optional<IdentityMode> persisted, const QProcessEnvironment& environment);

} // namespace IdentityModes

// Errors of identity persistence. The migration raises the first two; the identity operations
// of the catalogue the others.
struct IdentityDatabaseError {
    enum class Kind {
        unsupportedSchema,
        checkpointFailed,
        invalidIdentityMode,
        staleBackfillCandidate,
        capturedRevisionMismatch,
        locatorAssetMismatch,
        duplicateLocatorKind,
        unapprovedStrongLocator,
        identityModeChanged,
    };

    static IdentityDatabaseError unsupportedSchema(std::int32_t found, std::int32_t supported)
    {
        return {Kind::unsupportedSchema, found, supported, {}};
    }
    static IdentityDatabaseError checkpointFailed(QString message)
    {
        return {Kind::checkpointFailed, 0, 0, std::move(message)};
    }
    static IdentityDatabaseError invalidIdentityMode(QString value)
    {
        return {Kind::invalidIdentityMode, 0, 0, std::move(value)};
    }
    static IdentityDatabaseError staleBackfillCandidate(QString assetID)
    {
        return {Kind::staleBackfillCandidate, 0, 0, std::move(assetID)};
    }
    static IdentityDatabaseError capturedRevisionMismatch(QString assetID)
    {
        return {Kind::capturedRevisionMismatch, 0, 0, std::move(assetID)};
    }
    static IdentityDatabaseError locatorAssetMismatch(QString expected, QString found)
    {
        return {Kind::locatorAssetMismatch, 0, 0, std::move(expected), std::move(found)};
    }
    static IdentityDatabaseError duplicateLocatorKind(QString kind)
    {
        return {Kind::duplicateLocatorKind, 0, 0, std::move(kind)};
    }
    static IdentityDatabaseError unapprovedStrongLocator(QString kind)
    {
        return {Kind::unapprovedStrongLocator, 0, 0, std::move(kind)};
    }
    static IdentityDatabaseError identityModeChanged(IdentityMode expected, IdentityMode current)
    {
        return {Kind::identityModeChanged, 0, 0, {}, {}, expected, current};
    }

    Kind kind = Kind::checkpointFailed;
    std::int32_t found = 0;     // unsupportedSchema
    std::int32_t supported = 0; // unsupportedSchema
    // checkpointFailed: the message; invalidIdentityMode: the stored value; the back-fill cases:
    // the asset identifier; locatorAssetMismatch: the expected asset; the locator cases: the kind.
    QString text;
    QString foundAssetID{};                        // locatorAssetMismatch
    IdentityMode expectedMode = IdentityMode::off; // identityModeChanged
    IdentityMode currentMode = IdentityMode::off;  // identityModeChanged

    QString what() const;
    bool operator==(const IdentityDatabaseError&) const = default;
};

// Whether a catalogue row's file is at its catalogue path ("active") or missing ("inactive").
enum class IdentityLocationState { active, inactive };
QString rawValue(IdentityLocationState state);
std::optional<IdentityLocationState> identityLocationStateFromRaw(const QString& raw);

// Where one catalogue photo stands: `path` and `inactiveAt` are present exactly while it is
// active, respectively inactive (the catalogue's row check guarantees the pairing).
struct IdentityAssetLocation {
    QString assetID;
    std::optional<QString> path;
    QString lastKnownPath;
    IdentityLocationState state = IdentityLocationState::active;
    std::optional<double> inactiveAt;

    bool operator==(const IdentityAssetLocation&) const = default;
};

// How much a locator proves. Only compared for equality; no order among them.
enum class IdentityLocatorStrength { revision, session, weak, strong };
QString rawValue(IdentityLocatorStrength strength);
std::optional<IdentityLocatorStrength> identityLocatorStrengthFromRaw(const QString& raw);

struct IdentityLocatorCapture;

// One stored piece of identity evidence of one photo: a row of asset_locators.
struct IdentityLocatorRecord {
    QString assetID;
    QString kind; // "stat.target.v1", or ending in ".docid.v1" or ".generation.v1"
    std::optional<QString> volumeKey;
    QByteArray payload;
    IdentityLocatorStrength strength = IdentityLocatorStrength::session;
    std::optional<QString> providerClass; // decodes a generation payload
    double updatedAt = 0;                 // when observed

    // The locators of one capture in the order docid, generation, stat target. Pure: reads no
    // file and no clock (`observedAt` is the caller's), cannot fail.
    static QList<IdentityLocatorRecord>
    shadowRecords(const QString& assetID, const IdentityLocatorCapture& capture, double observedAt);

    bool operator==(const IdentityLocatorRecord&) const = default;
};

// A catalogue photo the shadow back-fill will capture, with the revision its row records.
struct IdentityBackfillCandidate {
    IdentityBackfillCandidate() = default;
    IdentityBackfillCandidate(QString assetID_, QString path_, std::int64_t size_, double mtimeMs_,
                              std::int64_t backfillPass_ = 0)
        : assetID(std::move(assetID_)), path(std::move(path_)), size(size_), mtimeMs(mtimeMs_),
          backfillPass(backfillPass_)
    {
    }

    QString assetID;
    QString path;
    std::int64_t size = 0;
    double mtimeMs = 0;
    std::int64_t backfillPass = 0;

    bool operator==(const IdentityBackfillCandidate&) const = default;
};

// The counts of one back-fill run.
struct IdentityShadowBackfillResult {
    int processed = 0;      // candidates handled, captured or failed
    int failed = 0;         // of those, candidates whose capture failed and was journalled
    int locatorWrites = 0;  // locator rows written or removed
    bool exhausted = false; // the pass has no candidates left
    bool cancelled = false; // the run stopped because it was asked to
    bool operator==(const IdentityShadowBackfillResult&) const = default;
};

// One row of the relink journal.
struct IdentityRelinkJournalRecord {
    std::int64_t sequence = 0;
    double timestamp = 0;
    QString kind;
    IdentityMode mode = IdentityMode::off;
    bool applied = false;
    QString payloadJSON;
    bool reversible = false;

    bool operator==(const IdentityRelinkJournalRecord&) const = default;
};

namespace IdentityPaths {

// Paths and identifiers compare as the bytes of their UTF-8 text (which is code-point order), not
// in QString's UTF-16 order: on Linux a path is its bytes, and NFC and NFD spellings are two files.
bool byteOrderLess(QStringView a, QStringView b);
void sortAsBytes(QStringList& list);

} // namespace IdentityPaths

namespace IdentityCatalogID {

inline constexpr char quarantinePrefix[] = "tarvo-quarantine-v1:";

// The identifier of a photo that must not be touched: the prefix followed by the path
// identifier (SHA-1 of the path's UTF-8 bytes in lower-case hexadecimal).
QString quarantineID(const QString& path);
// Exactly the prefix, case-sensitive: the test every writer makes before writing a row.
bool isQuarantined(const QString& assetID);
// The scanned photo under its quarantine identifier, pending, without error text.
Asset quarantinedAsset(const Asset& scanned);
// 160 random bits as 40 lower-case hexadecimal digits.
QString randomHex160();
// SHA-1 of the UTF-8 bytes of `path`, exactly as given, as 40 lower-case hexadecimal digits.
QString pathIdentifier(const QString& path);

} // namespace IdentityCatalogID

// What the cache maintenance needs to know of one catalogue row to decide whether its
// derivatives are still wanted.
struct CacheAssetRetentionRecord {
    CacheAssetRetentionRecord() = default;
    // Without `hasNonDefaultCulling` the flag is true unless rating 0, no label and no pick.
    CacheAssetRetentionRecord(QString id, std::optional<QString> path, IdentityLocationState locationState,
                              std::int64_t rating, std::optional<LabelColor> label, Pick pick,
                              std::optional<bool> hasNonDefaultCulling = std::nullopt);

    QString id;
    std::optional<QString> path;
    IdentityLocationState locationState = IdentityLocationState::active;
    std::int64_t rating = 0;
    std::optional<LabelColor> label;
    Pick pick = Pick::none;
    bool hasNonDefaultCulling = false;

    bool operator==(const CacheAssetRetentionRecord&) const = default;
};

// Why a relocation may not be committed now; the raw values are the case names, and retry logic
// compares against the fifth case, so the order stays.
enum class WholeFolderRelinkVeto {
    incompleteScan = 0,
    watcherEvent = 1,
    missingSecondObservation = 2,
    changedSecondObservation = 3,
    unmountedDestination = 4,
    destinationCollision = 5,
    sourceAvailabilityChanged = 6,
};
QString rawValue(WholeFolderRelinkVeto veto);
std::optional<WholeFolderRelinkVeto> wholeFolderRelinkVetoFromRaw(const QString& raw);

// Why a relink needs the user's confirmation; raw values are the case names.
enum class IdentityRelinkOfferReason {
    partialMove,
    inconsistentPrefix,
    incompletePopulation,
    destinationCollision,
    unapprovedVolume,
    weakEvidence,
};
QString rawValue(IdentityRelinkOfferReason reason);
std::optional<IdentityRelinkOfferReason> identityRelinkOfferReasonFromRaw(const QString& raw);

// One photo moved from the path the catalogue recorded to the path a scan found it at.
struct IdentityRelinkMove {
    QString assetID;
    QString fromPath;
    QString toPath;
    bool operator==(const IdentityRelinkMove&) const = default;
};
size_t qHash(const IdentityRelinkMove& move, size_t seed = 0) noexcept;

// A whole-folder relink that needs the user's confirmation. The constructor sorts the moves by
// destination, then by asset.
struct IdentityRelinkOffer {
    IdentityRelinkOffer() = default;
    IdentityRelinkOffer(QString sourceRoot, QString destinationRoot, QList<IdentityRelinkMove> moves,
                        IdentityRelinkOfferReason reason);

    QString sourceRoot;
    QString destinationRoot;
    QList<IdentityRelinkMove> moves;
    IdentityRelinkOfferReason reason = IdentityRelinkOfferReason::partialMove;

    // The roots, the reason and every move's three paths, joined by U+001F.
    QString id() const;
    bool operator==(const IdentityRelinkOffer&) const = default;
};

// A whole-folder relink to apply without asking; the constructor sorts the moves by destination
// only, keeping the given order among equal destinations.
struct WholeFolderRelinkPackage {
    WholeFolderRelinkPackage() = default;
    WholeFolderRelinkPackage(QString sourceRoot, QString destinationRoot, QList<IdentityRelinkMove> moves);

    QString sourceRoot;
    QString destinationRoot;
    QList<IdentityRelinkMove> moves;
    bool operator==(const WholeFolderRelinkPackage&) const = default;
};

// A photo whose file went missing: it keeps its identifier and decisions without a path.
struct IdentityInactiveAsset {
    QString assetID;
    QString lastKnownPath;
    std::optional<double> inactiveAt;

    bool operator==(const IdentityInactiveAsset&) const = default;
};

// An inactive catalogue photo paired with the file the user chose for it.
struct IdentityInactiveRelinkCandidate {
    QString assetID;
    QString lastKnownPath;
    QString destinationPath;
    // The photo a scan catalogued anew for this very file at its path, without a decision of its
    // own: the relink retires it as it brings the inactive photo back there.
    std::optional<QString> retiredAssetID{};

    // The asset and the chosen file, joined by U+001F.
    QString id() const { return assetID + QChar(0x1F) + destinationPath; }
    bool operator==(const IdentityInactiveRelinkCandidate&) const = default;
};

// Why a reconcile refused a file or a group of files; raw values are the case names.
enum class IdentityReconcileConflictReason {
    duplicateScanPath,
    duplicateCatalogPath,
    duplicateStrongLocator,
    unboundStrongLocator,
    missingTargetVolumeSession,
    duplicateVolumeIdentity,
    disagreeingStrongEvidence,
    multipleScansForCatalogAsset,
    replacementAtPath,
    revisionUnproven,
    revisionChangedDuringRelocation,
    inactiveLocatorMatch,
    occupiedDestination,
    incompleteScan,
    incoherentScanEvidence,
    ambiguousRelinkSuggestion,
};
inline constexpr int identityReconcileConflictReasonCount = 16;
QString rawValue(IdentityReconcileConflictReason reason);
std::optional<IdentityReconcileConflictReason> identityReconcileConflictReasonFromRaw(const QString& raw);

// Why a reconcile, a manual relink or a relink capture refused to act. The description is what
// the user sees and what the failure journal records. Each case's payload lives in its own
// fields below; the factories fill them.
struct IdentityReconcileDatabaseError {
    enum class Kind {
        conflicts,
        relocationSuppressed,
        relinkRequiresConfirmation,
        precommitVeto,
        modeChanged,
        staleCatalog,
        incompleteMaterialization,
        evidenceCaptureFailed,
        applyFailed,
    };

    Kind kind = Kind::applyFailed;
    QString text{}; // evidenceCaptureFailed, applyFailed: the detail; staleCatalog: the asset identifier
    std::optional<IdentityRelinkOffer> offer{};       // relinkRequiresConfirmation
    std::optional<WholeFolderRelinkVeto> veto{};      // precommitVeto
    QList<IdentityReconcileConflictReason> reasons{}; // conflicts, in the error's order
    IdentityMode mode = IdentityMode::off;            // relocationSuppressed; modeChanged: expected
    bool circuitBreakerOpen = false;                  // relocationSuppressed
    IdentityMode currentMode = IdentityMode::off;     // modeChanged
    int expected = 0;                                 // incompleteMaterialization
    int found = 0;                                    // incompleteMaterialization

    static IdentityReconcileDatabaseError conflicts(QList<IdentityReconcileConflictReason> reasons)
    {
        IdentityReconcileDatabaseError error{Kind::conflicts};
        error.reasons = std::move(reasons);
        return error;
    }
    static IdentityReconcileDatabaseError relocationSuppressed(IdentityMode mode, bool circuitBreakerOpen)
    {
        IdentityReconcileDatabaseError error{Kind::relocationSuppressed};
        error.mode = mode;
        error.circuitBreakerOpen = circuitBreakerOpen;
        return error;
    }
    static IdentityReconcileDatabaseError relinkRequiresConfirmation(IdentityRelinkOffer offer)
    {
        return {Kind::relinkRequiresConfirmation, {}, std::move(offer), std::nullopt};
    }
    static IdentityReconcileDatabaseError precommitVeto(WholeFolderRelinkVeto veto)
    {
        return {Kind::precommitVeto, {}, std::nullopt, veto};
    }
    static IdentityReconcileDatabaseError modeChanged(IdentityMode expected, IdentityMode current)
    {
        IdentityReconcileDatabaseError error{Kind::modeChanged};
        error.mode = expected;
        error.currentMode = current;
        return error;
    }
    static IdentityReconcileDatabaseError staleCatalog(QString assetID)
    {
        return {Kind::staleCatalog, std::move(assetID), std::nullopt, std::nullopt};
    }
    static IdentityReconcileDatabaseError incompleteMaterialization(int expected, int found)
    {
        IdentityReconcileDatabaseError error{Kind::incompleteMaterialization};
        error.expected = expected;
        error.found = found;
        return error;
    }
    static IdentityReconcileDatabaseError evidenceCaptureFailed(QString description)
    {
        return {Kind::evidenceCaptureFailed, std::move(description), std::nullopt, std::nullopt};
    }
    static IdentityReconcileDatabaseError applyFailed(QString description)
    {
        return {Kind::applyFailed, std::move(description), std::nullopt, std::nullopt};
    }

    QString what() const;
    bool operator==(const IdentityReconcileDatabaseError&) const = default;
};

} // namespace tarvo
