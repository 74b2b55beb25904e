#pragma once
// Captures identity evidence for catalogue photos that have none yet, a bounded number at a time,
// from a cursor the catalogue keeps, so that later scans can recognise them after a move.

#include "Store/DatabaseError.h"
#include "Store/IdentityTypes.h"

#include <expected>
#include <functional>

namespace tarvo {

class Database;

namespace IdentityShadowBackfill {

// One run: while `shouldContinue` answers true and fewer than `maximumAssets` photos were
// processed, takes up to `batchLimit` candidates at a time from the cursor and stores shadow
// locators for those whose file still matches. With mode off, or a limit below 1, it only reads
// whether the back-fill is exhausted. Catalogue errors are returned.
//
// Evidence capture comes with file identity; until then there is nothing a run can capture, and
// every run reports the back-fill exhausted without touching the catalogue.
std::expected<IdentityShadowBackfillResult, DatabaseError>
runUsingProvider(Database& database, IdentityMode mode, int batchLimit, int maximumAssets,
                 const std::function<bool()>& shouldContinue);

} // namespace IdentityShadowBackfill

} // namespace tarvo
