#pragma once
// Read-only questions about stored identity evidence: which photos carry a given locator value,
// and whether reconciling a scanned folder would relocate a catalogue photo or suggest a relink.
// Each holds the catalogue lock for its whole run and writes nothing.

#include "Identity/IdentityOperationError.h"
#include "Scan/Scanner.h"
#include "Store/Database.h"
#include "Store/IdentityReconcilePlan.h"
#include "Store/IdentityTypes.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <expected>
#include <optional>

namespace tarvo::IdentityLocatorLookups {

// The stored locators of `kind` under `volumeKey` (none: rows without one) whose payload is
// `payload`, ordered by asset. Generation payloads count as equal when they decode to equal
// generations; a differing row without a provider class, or one that does not decode, fails.
std::expected<QList<IdentityLocatorRecord>, IdentityOperationError>
lookupIdentityLocators(Database& database, const QString& kind, const std::optional<QString>& volumeKey,
                       const QByteArray& payload);

// Whether a reconcile of the scan in mode auto with the breaker closed would relocate some
// catalogue photo, or the folder's relink suggestion would offer one or find it ambiguous.
std::expected<bool, IdentityOperationError>
identityHasCrossRootRelinkCandidate(Database& database, const Scanner::Snapshot& snapshot,
                                    const QHash<QString, IdentityScanEntry>& scanLocators,
                                    const QString& folder);

} // namespace tarvo::IdentityLocatorLookups
