/*
 * Turns whichever error the variant holds into its own description.
 */
#include "Identity/IdentityOperationError.h"

namespace tarvo {

QString describe(const IdentityOperationError& error)
{
    return std::visit([](const auto& value) { return value.what(); }, error);
}

} // namespace tarvo
