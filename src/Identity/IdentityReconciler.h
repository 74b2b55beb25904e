#pragma once
// The rules by which the evidence of a scanned file and the evidence stored for a catalogue photo
// are compared: strong keys, contradictions of strong and of supporting evidence, and whether the
// file's content revision continues. Pure and deterministic; callable from any thread.

#include "Identity/IdentityCaptureError.h"
#include "Scan/Scanner.h"
#include "Store/IdentityReconcilePlan.h"
#include "Store/IdentityTypes.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <expected>
#include <optional>

namespace tarvo {

enum class IdentityRevisionContinuity { unchanged, changed, unproven };

namespace IdentityReconciler {

// A locator as a comparison sees it: its asset and observation time take part in nothing.
struct LocatorKey {
    QString kind;
    std::optional<QString> volumeKey;
    QByteArray payload;
    std::optional<QString> providerClass;

    static LocatorKey of(const IdentityLocatorRecord& record);
    bool operator==(const LocatorKey&) const = default;
};
size_t qHash(const LocatorKey& key, size_t seed = 0) noexcept;

// A volume key that is absent or only blanks and line breaks.
bool isBlankVolumeKey(const std::optional<QString>& volumeKey);

// The strong locators with a volume key that is not blank.
QSet<LocatorKey> strongKeys(const QList<IdentityLocatorRecord>& locators);
// Two strong locators of one kind, volume key and provider class (payloads aside).
bool hasDuplicateStrongProvider(const QList<IdentityLocatorRecord>& locators);
// For the kinds both sides hold, whether their payload sets differ.
bool strongEvidenceContradicts(const QSet<LocatorKey>& scan, const QSet<LocatorKey>& catalog);
// Takes the session and weak locators of each side (the caller filters): true when the kinds
// (with strength) differ or one kind's payload sets differ.
bool supportingEvidenceContradicts(const QList<IdentityLocatorRecord>& scan,
                                   const QList<IdentityLocatorRecord>& catalog);
// The session and weak locators of a list, in list order.
QList<IdentityLocatorRecord> supportingEvidence(const QList<IdentityLocatorRecord>& locators);

// The present, non-empty volume keys of a list (not trimmed).
QSet<QString> volumeKeys(const QList<IdentityLocatorRecord>& locators);
// The non-revision evidence of both lists (volume keys not required) is the same non-empty set.
bool providerEvidenceMatches(const QList<IdentityLocatorRecord>& scan,
                             const QList<IdentityLocatorRecord>& catalog);

// Size and time first (equal sizes, times strictly less than 1 ms apart), then every revision
// locator kind both sides hold: unchanged only when all agree. Fails only when a generation
// payload cannot be decoded.
std::expected<IdentityRevisionContinuity, IdentityCaptureError>
revisionContinuity(const IdentityScanEntry& scan, const IdentityCatalogEntry& catalog);

// Decides for one scan of one folder what every scanned file is in terms of the catalogue, which
// catalogue photos are gone and which must be protected, and whether the plan's relocations may
// be applied without asking. Pure. `absenceScopeRoot` bounds the photos that may be judged
// missing (all, when absent). Fails only when a revision comparison cannot decode a payload.
std::expected<IdentityReconcilePlan, IdentityCaptureError>
reconcile(const Scanner::Snapshot& snapshot, const QHash<QString, IdentityScanEntry>& scanLocators,
          const QList<IdentityCatalogEntry>& catalog, IdentityMode mode, bool circuitBreakerOpen,
          const std::optional<QString>& absenceScopeRoot);

// Each value that occurs more than once, once, in no defined order.
template <class T> QList<T> duplicateValues(const QList<T>& values)
{
    QSet<T> seen, repeated;
    for (const T& value : values) {
        if (seen.contains(value))
            repeated.insert(value);
        else
            seen.insert(value);
    }
    return QList<T>(repeated.cbegin(), repeated.cend());
}

} // namespace IdentityReconciler

} // namespace tarvo
