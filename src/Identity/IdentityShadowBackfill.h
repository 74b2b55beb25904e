#pragma once
// Captures identity evidence for catalogue photos that have none yet, a bounded number at a time,
// from a cursor the catalogue keeps, so that later scans can recognise them after a move.

#include "Identity/IdentityLocatorProvider.h"
#include "Store/DatabaseError.h"
#include "Store/IdentityTypes.h"

#include <QList>
#include <QProcessEnvironment>
#include <QString>

#include <expected>
#include <functional>

namespace tarvo {

class Database;

namespace IdentityShadowBackfill {

// The evidence of one candidate's file, or the description of why it could not be captured.
using Capture =
    std::function<std::expected<QList<IdentityLocatorRecord>, QString>(const IdentityBackfillCandidate&)>;

// One run: while `shouldContinue` answers true and fewer than `maximumAssets` photos were
// processed, takes up to `batchLimit` candidates at a time from the cursor, captures each and
// stores its locators. A failed capture is journalled and the cursor moves past it, so one
// unreadable or edited file never holds the pass up. `shouldContinue` is asked before each
// batch, before each capture and after it, before anything is written; a cancelled run leaves
// the candidate in hand untouched. With mode off, or a limit below 1, it only reads whether the
// back-fill is exhausted. Catalogue errors end the run and are returned. `environment` is the
// one the mode in force is read with before every write.
std::expected<IdentityShadowBackfillResult, DatabaseError>
run(Database& database, IdentityMode mode, int batchLimit, int maximumAssets,
    const std::function<bool()>& shouldContinue, const Capture& capture,
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

// The standard capture for one run: a fresh provider whose volume cache lives as long as the
// run; a file whose path, size or modification time (1 ms or more) no longer matches the
// candidate's row fails as captured from another revision than the catalogue holds.
Capture providerCapture(const IdentityLocatorProvider::Options& options = {});

// `run` with the standard capture.
std::expected<IdentityShadowBackfillResult, DatabaseError>
runUsingProvider(Database& database, IdentityMode mode, int batchLimit, int maximumAssets,
                 const std::function<bool()>& shouldContinue);

} // namespace IdentityShadowBackfill

} // namespace tarvo
