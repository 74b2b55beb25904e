#pragma once
// The values of file identity that the catalogue and the scan merge need before the identity
// subsystem itself exists: the identity mode, the identity persistence errors, catalogue
// identifiers (quarantine and random), location state, cache-retention records and the
// relink values a merge can report.

#include "Model/Asset.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace tarvo {

// How a scan is merged: by path alone (off), with identity evidence reconciled but no
// relocation applied (shadow), or with relocations applied (auto).
enum class IdentityMode { off, shadow, automatic };
QString rawValue(IdentityMode mode);
std::optional<IdentityMode> identityModeFromRaw(const QString& raw);

// Errors of identity persistence. The migration raises the first two; reading the identity
// mode the third.
struct IdentityDatabaseError {
    enum class Kind { unsupportedSchema, checkpointFailed, invalidIdentityMode };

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

    Kind kind = Kind::checkpointFailed;
    std::int32_t found = 0;     // unsupportedSchema
    std::int32_t supported = 0; // unsupportedSchema
    QString text;               // checkpointFailed: the message; invalidIdentityMode: the stored value

    QString what() const;
    bool operator==(const IdentityDatabaseError&) const = default;
};

// Whether a catalogue row's file is at its catalogue path ("active") or missing ("inactive").
enum class IdentityLocationState { active, inactive };
QString rawValue(IdentityLocationState state);
std::optional<IdentityLocationState> identityLocationStateFromRaw(const QString& raw);

namespace IdentityCatalogID {

inline constexpr char quarantinePrefix[] = "tarvo-quarantine-v1:";

// The identifier of a photo that must not be touched: the prefix followed by the path
// identifier (SHA-1 of the path's UTF-8 bytes in lower-case hexadecimal).
QString quarantineID(const QString& path);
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

// Why a relocation may not be committed now; the raw values are stored and compared.
enum class WholeFolderRelinkVeto {
    incompleteScan = 0,
    watcherEvent = 1,
    missingSecondObservation = 2,
    changedSecondObservation = 3,
    unmountedDestination = 4,
    destinationCollision = 5,
    sourceAvailabilityChanged = 6,
};

enum class IdentityRelinkOfferReason {
    partialMove,
    inconsistentPrefix,
    incompletePopulation,
    destinationCollision,
    unapprovedVolume,
    weakEvidence,
};

struct IdentityRelinkMove {
    QString assetID;
    QString oldPath;
    QString newPath;
    bool operator==(const IdentityRelinkMove&) const = default;
};

// A whole-folder relink that needs the user's confirmation.
struct IdentityRelinkOffer {
    QString sourceRoot;
    QString destinationRoot;
    QList<IdentityRelinkMove> moves;
    IdentityRelinkOfferReason reason = IdentityRelinkOfferReason::partialMove;
    bool operator==(const IdentityRelinkOffer&) const = default;
};

// Failures of an identity reconcile, as the scan merge folds them.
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
    QString text; // the readable detail (capture description, failure text, conflict reasons)
    std::optional<IdentityRelinkOffer> offer;  // relinkRequiresConfirmation
    std::optional<WholeFolderRelinkVeto> veto; // precommitVeto

    static IdentityReconcileDatabaseError evidenceCaptureFailed(QString description)
    {
        return {Kind::evidenceCaptureFailed, std::move(description), std::nullopt, std::nullopt};
    }

    QString what() const;
    bool operator==(const IdentityReconcileDatabaseError&) const = default;
};

} // namespace tarvo
