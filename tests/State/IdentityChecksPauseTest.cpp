// Why relinking is paused: the newest journal row since the last reset that opens the breaker.

#include "State/IdentityChecksPause.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

IdentityRelinkJournalRecord row(const char* kind, const char* payload)
{
    IdentityRelinkJournalRecord record;
    record.kind = QString::fromUtf8(kind);
    record.mode = IdentityMode::automatic;
    record.payloadJSON = QString::fromUtf8(payload);
    return record;
}

TEST(IdentityChecksPause, TheNewestRowThatOpenedTheBreakerSinceItsLastResetSaysWhy)
{
    const auto conflict =
        row("conflict", R"({"conflicts":[{"catalog_asset_ids":[],"reason":"replacementAtPath",)"
                        R"("scan_paths":["\/a"]},{"reason":"revisionUnproven"},)"
                        R"({"reason":"replacementAtPath"}]})");
    const auto refused = row("explicit_inactive_relink_failure",
                             R"({"asset_id":"x","error":"identity relocation precommit veto: )"
                             R"(destinationCollision","from_path":"\/a","to_path":"\/b"})");
    const auto applyFailure = row("apply_failure", R"({"error":"disk I\/O error","scan_paths":[]})");
    const auto harmlessVeto = row("precommit_veto", R"({"reason":"watcherEvent"})");
    const auto openingVeto = row("precommit_veto", R"({"reason":"sourceAvailabilityChanged"})");
    const auto reset = row("circuit_breaker_reset", R"({"state":"closed"})");
    const auto observation = row("shadow_observation", R"({"breaker_open":false,"moves":[]})");
    const QString general = QStringLiteral("An identity check failed.");

    struct Case {
        const char* name;
        QList<IdentityRelinkJournalRecord> journal;
        QString reason;
    } const cases[] = {
        {"a conflict names its reasons once each",
         {conflict, observation},
         QStringLiteral("Conflicting file identity was found: replacementAtPath, revisionUnproven.")},
        {"the newest opener wins",
         {conflict, refused, harmlessVeto},
         QStringLiteral(
             "A manual relink was refused: identity relocation precommit veto: destinationCollision.")},
        {"a failed reconcile",
         {applyFailure},
         QStringLiteral("Applying an identity decision failed: disk I/O error.")},
        {"a veto that opens the breaker",
         {harmlessVeto, openingVeto},
         QStringLiteral("Files changed while they were being verified: sourceAvailabilityChanged.")},
        {"a veto that does not open it says nothing", {harmlessVeto}, general},
        {"nothing since the reset", {conflict, reset, observation}, general},
        {"an empty journal", {}, general},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IdentityChecksPause::reason(c.journal), c.reason);
    }
}

} // namespace
} // namespace tarvo
