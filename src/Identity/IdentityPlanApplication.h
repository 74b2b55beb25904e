#pragma once
// Turns a reconcile plan into catalogue rows inside the reconcile's write transaction: re-checks
// that the catalogue is still what the plan was made from, moves relocated rows through staging
// paths so exchanged or chained paths never collide, rewrites revised rows, inserts new ones,
// stores the scanned files' locators, deactivates photos proven missing, lets provenance and
// recent folders follow the moves, restarts the back-fill, journals what it did and reloads the
// folder's rows. It never commits or rolls back: on an error the caller rolls back.

#include "Identity/IdentityMountedRoot.h"
#include "Identity/IdentityOperationError.h"
#include "Scan/Scanner.h"
#include "Store/Database.h"
#include "Store/IdentityReconcilePlan.h"
#include "Store/IdentityTypes.h"

#include <QHash>
#include <QList>
#include <QProcessEnvironment>
#include <QString>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

namespace tarvo {

struct IdentityPlanApplication {
    IdentityReconcileDatabaseResult result;
    // Asset rows rewritten or inserted plus photos deactivated (staging writes not counted).
    std::int64_t assetWrites = 0;
};

// The prefix of the temporary path a relocated row holds while the rows are rewritten.
inline constexpr char identityStagingPathPrefix[] = "tarvo-internal-staging:";

// Inside the write transaction in which `plan` was computed from `catalogSnapshot` and
// `scanLocators`. `newID` names the row of a new file.
std::expected<IdentityPlanApplication, IdentityOperationError>
applyIdentityPlan(Database::WriteTransaction& transaction, const IdentityReconcilePlan& plan,
                  const QList<IdentityCatalogEntry>& catalogSnapshot, const Scanner::Snapshot& snapshot,
                  const QHash<QString, IdentityScanEntry>& scanLocators,
                  const QProcessEnvironment& environment,
                  const std::optional<IdentityMountedRootObservation>& rootObservation,
                  const std::optional<WholeFolderRelinkPackage>& wholeFolderPackage,
                  const std::function<QString(const Asset&)>& newID);

} // namespace tarvo
