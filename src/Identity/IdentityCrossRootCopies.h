#pragma once
// Evidence may tie a file under the scanned folder to a catalogue photo outside it. That is a move
// when the catalogued file is gone, and a copy when it is still in place: taking a copy for a move
// would carry the photo's decisions to the copy and make the original vanish from its folder.
// These steps find such matches before the reconciler runs, keep present originals out of its
// reach, and re-examine every relocation it planned from outside the folder.

#include "Identity/IdentityCaptureError.h"
#include "Identity/IdentityLocatorProvider.h"
#include "Scan/Scanner.h"
#include "Store/IdentityReconcilePlan.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <expected>

namespace tarvo::IdentityCrossRootCopies {

// Scanned files whose strong keys lead to exactly one outside photo, with unchanged content; a photo
// two files lead to yields no move.
std::expected<QList<IdentityRelinkMove>, IdentityCaptureError>
potentialCrossRootStrongMoves(const Scanner::Snapshot& snapshot,
                              const QHash<QString, IdentityScanEntry>& scanLocators,
                              const QList<IdentityCatalogEntry>& catalog, const QString& destinationRoot);

// The protected photos without their strong locators.
QList<IdentityCatalogEntry>
catalogProtectingPresentCrossRootSources(const QList<IdentityCatalogEntry>& catalog,
                                         const QSet<QString>& protectedAssetIDs);
// The scan without the strong locators that point at a protected photo.
QHash<QString, IdentityScanEntry>
scansProtectingPresentCrossRootCopies(const QHash<QString, IdentityScanEntry>& scanLocators,
                                      const QList<IdentityCatalogEntry>& originalCatalog,
                                      const QSet<QString>& protectedAssetIDs);

// Relocations from outside the root stand when every source is proven gone; present sources turn
// the copies into photos of their own; anything else refuses them all as ambiguous.
IdentityReconcilePlan planResolvingCrossRootCopies(const IdentityReconcilePlan& plan,
                                                   const QList<IdentityCatalogEntry>& catalog,
                                                   const QString& destinationRoot,
                                                   const IdentityLocatorProvider::Options& options);

} // namespace tarvo::IdentityCrossRootCopies
