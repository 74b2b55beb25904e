#include "Identity/IdentityShadowBackfill.h"

namespace tarvo::IdentityShadowBackfill {

std::expected<IdentityShadowBackfillResult, DatabaseError>
runUsingProvider(Database& /*database*/, IdentityMode /*mode*/, int /*batchLimit*/, int /*maximumAssets*/,
                 const std::function<bool()>& /*shouldContinue*/)
{
    IdentityShadowBackfillResult result;
    result.exhausted = true;
    return result;
}

} // namespace tarvo::IdentityShadowBackfill
