#pragma once
// The late steps of a reconcile that turn the reconciler's plan into the plan applied: the plan of
// a relink the user confirmed, the whole-folder package such a relink may form, and the split of
// photos the scan did not find into those proven missing and those to keep protected. Pure.

#include "Identity/IdentityCaptureError.h"
#include "Store/IdentityEvidence.h"
#include "Store/IdentityReconcilePlan.h"
#include "Store/IdentityTypes.h"

#include <QHash>
#include <QList>
#include <QString>

#include <expected>
#include <optional>
#include <variant>

namespace tarvo::IdentityPlanAdjustments {

using ConfirmationError = std::variant<IdentityReconcileDatabaseError, IdentityCaptureError>;

// Exactly the confirmed moves applied, each re-verified against the catalogue and the scan.
std::expected<IdentityReconcilePlan, ConfirmationError>
planByConfirmingSuggestion(const IdentityReconcilePlan& plan, const IdentityRelinkOffer& offer,
                           const QList<IdentityCatalogEntry>& catalog,
                           const QHash<QString, IdentityScanEntry>& scanLocators, IdentityMode mode,
                           bool breakerOpen);

// The confirmed offer as one whole-folder move, when it is a pure change of prefix covering every
// active photo of the source folder and nothing else.
std::optional<WholeFolderRelinkPackage>
confirmedWholeFolderPackage(const IdentityRelinkOffer& offer, const QList<IdentityCatalogEntry>& catalog);

// Missing photos stay missing only when the scan was on the observed volume session, the volume
// permits deactivation and the photo's evidence names that volume alone; the rest are protected.
IdentityReconcilePlan
planProtectingUnprovenMissing(const IdentityReconcilePlan& plan, const QList<IdentityCatalogEntry>& catalog,
                              const QHash<QString, IdentityScanEntry>& scanLocators,
                              const std::optional<IdentityMountedRootObservation>& rootObservation);

} // namespace tarvo::IdentityPlanAdjustments
