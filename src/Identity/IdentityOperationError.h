#pragma once
// The failure of an identity operation that reads the catalogue and the file system together: a
// catalogue failure, a refusal of the identity rules, or a capture of evidence that failed.

#include "Identity/IdentityCaptureError.h"
#include "Store/DatabaseError.h"
#include "Store/IdentityTypes.h"

#include <QString>

#include <variant>

namespace tarvo {

using IdentityOperationError =
    std::variant<DatabaseError, IdentityReconcileDatabaseError, IdentityCaptureError>;

// The description the user is shown and a failure journal records.
QString describe(const IdentityOperationError& error);

} // namespace tarvo
