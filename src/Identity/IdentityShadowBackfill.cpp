/*
 * Moves a bounded number of candidates from the catalogue through a capture function and writes
 * back either their locators or their failure. The loop itself does not touch the photo files:
 * providerCapture builds the function that reads them, and runUsingProvider joins the two. Each
 * candidate is recorded before the next is captured, and the next batch is asked for only when the
 * whole current one is recorded.
 */
#include "Identity/IdentityShadowBackfill.h"

#include "Store/Database.h"

#include <QDateTime>

#include <cmath>
#include <memory>

namespace tarvo::IdentityShadowBackfill {

std::expected<IdentityShadowBackfillResult, DatabaseError> run(Database& database, IdentityMode mode,
                                                               int batchLimit, int maximumAssets,
                                                               const std::function<bool()>& shouldContinue,
                                                               const Capture& capture,
                                                               const QProcessEnvironment& environment)
{
    IdentityShadowBackfillResult result;
    // Asks the catalogue, because the loop ends here both on an empty batch and on reaching
    // maximumAssets, and the counts alone do not tell whether candidates remain.
    const auto finished = [&]() -> std::expected<IdentityShadowBackfillResult, DatabaseError> {
        const auto exhausted = database.identityBackfillIsExhausted();
        if (!exhausted)
            return std::unexpected(exhausted.error());
        result.exhausted = *exhausted;
        return result;
    };
    // Cancelling is a result, not an error: the counts so far are kept, and exhausted becomes
    // false without a query.
    const auto cancelled = [&] {
        result.cancelled = true;
        result.exhausted = false;
        return result;
    };
    if (mode == IdentityMode::off || batchLimit < 1 || maximumAssets < 1)
        return finished();

    while (result.processed < maximumAssets) {
        if (!shouldContinue())
            return cancelled();
        // With maximumAssets 250 and batchLimit 100, full batches lead to requests for 100, 100
        // and then 50.
        const auto batch =
            database.identityBackfillBatch(std::min(maximumAssets - result.processed, batchLimit));
        if (!batch)
            return std::unexpected(batch.error());
        if (batch->isEmpty())
            break;
        for (const IdentityBackfillCandidate& candidate : *batch) {
            if (!shouldContinue())
                return cancelled();
            const auto records = capture(candidate);
            // The answer may have changed during the capture. Returning here drops the records,
            // and the candidate is not counted as processed either.
            if (!shouldContinue())
                return cancelled();
            if (!records) {
                if (auto recorded =
                        database.recordIdentityBackfillFailure(candidate, mode, records.error(), environment);
                    !recorded)
                    return std::unexpected(recorded.error());
                ++result.failed;
            } else {
                const auto writes = database.persistIdentityCapture(candidate, *records, mode, environment);
                if (!writes)
                    return std::unexpected(writes.error());
                result.locatorWrites += static_cast<int>(*writes);
            }
            // Failures count too, so a run that meets nothing but unreadable files still ends at
            // maximumAssets.
            ++result.processed;
        }
    }
    return finished();
}

Capture providerCapture(const IdentityLocatorProvider::Options& options)
{
    // std::function needs a callable that can be copied; through the shared pointer, copies of the
    // Capture use one provider and its volume cache.
    auto provider = std::make_shared<IdentityLocatorProvider>(options);
    return [provider](const IdentityBackfillCandidate& candidate)
               -> std::expected<QList<IdentityLocatorRecord>, QString> {
        const auto captured = provider->capture(candidate.path);
        if (!captured)
            return std::unexpected(captured.error().what());
        // A file edited since the catalogue recorded it is another revision: its evidence must
        // wait for the scan that brings the row up to date. (NaN compares false, so it differs.)
        if (captured->path != candidate.path || captured->size != candidate.size ||
            !(std::abs(captured->mtimeMs - candidate.mtimeMs) < 1.0))
            return std::unexpected(IdentityDatabaseError::capturedRevisionMismatch(candidate.assetID).what());
        // Milliseconds to seconds, keeping the fraction: 1500 becomes 1.5.
        const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        return IdentityLocatorRecord::shadowRecords(candidate.assetID, *captured, now);
    };
}

std::expected<IdentityShadowBackfillResult, DatabaseError>
runUsingProvider(Database& database, IdentityMode mode, int batchLimit, int maximumAssets,
                 const std::function<bool()>& shouldContinue)
{
    return run(database, mode, batchLimit, maximumAssets, shouldContinue, providerCapture());
}

} // namespace tarvo::IdentityShadowBackfill
