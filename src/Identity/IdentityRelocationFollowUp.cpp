// Provenance and recent folders do not follow a move yet: no row is rewritten and no folder is
// migrated, so a moved photo's sidecar provenance stays behind, untrusted by the export.
#include "Identity/IdentityRelocationFollowUp.h"

namespace tarvo {

JsonArray IdentityProvenanceRelocationResult::rewritesJson() const
{
    JsonArray array;
    for (const Rewrite& r : rewrites)
        array.emplace_back(JsonObject{{QStringLiteral("asset_id"), r.assetID},
                                      {QStringLiteral("from_sidecar"), r.fromSidecar},
                                      {QStringLiteral("to_sidecar"), r.toSidecar}});
    return array;
}

JsonArray IdentityProvenanceRelocationResult::untrustedJson() const
{
    JsonArray array;
    for (const Untrusted& u : untrusted)
        array.emplace_back(JsonObject{{QStringLiteral("asset_id"), u.assetID},
                                      {QStringLiteral("from_sidecar"), u.fromSidecar},
                                      {QStringLiteral("reason"), u.reason},
                                      {QStringLiteral("to_sidecar"), u.toSidecar}});
    return array;
}

namespace IdentityRelocationFollowUp {

std::expected<IdentityProvenanceRelocationResult, DatabaseError>
rewriteRelocationProvenanceInCurrentTransactionLocked(Database&, const QList<IdentityRelinkMove>&)
{
    return IdentityProvenanceRelocationResult{};
}

std::expected<bool, IdentityWriteError>
migrateRecentFolderInCurrentTransactionLocked(Database&, const WholeFolderRelinkPackage&)
{
    return false;
}

} // namespace IdentityRelocationFollowUp

} // namespace tarvo
