// The shadow back-fill's side of the catalogue: its pass state and cursor, the batches it hands
// out, and the storing of captured evidence and of failed captures.
#include "Store/Database.h"

#include <QDateTime>
#include <QSet>

#include <sqlite3.h>

#include <algorithm>

namespace tarvo {

namespace {

double nowSeconds()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// A copy of the single state row, taken at the start of a batch. An empty cursor means that no
// photo has been passed yet, and pass is copied into each candidate so that its result can be
// matched to the pass later.
struct BackfillState {
    std::optional<QString> cursor;
    std::int64_t pass = 0;
    bool exhausted = false;
};

// Takes the list by value and sorts that copy, so the journal shows kinds in a stable order: b, a
// becomes a, b.
JsonArray sortedTexts(QStringList texts)
{
    texts.sort();
    JsonArray array;
    for (const QString& text : texts)
        array.emplace_back(text);
    return array;
}

} // namespace

std::expected<bool, DatabaseError> Database::identityBackfillIsExhausted()
{
    return guarded([&] {
        Statement statement =
            prepareOrThrow("SELECT exhausted FROM identity_backfill_state WHERE singleton = 1;");
        // The state row has to exist; its absence is reported as an error and not as an unfinished
        // pass.
        if (statement.step() != SQLITE_ROW)
            fail(QStringLiteral("read identity backfill state"));
        return columnInt(statement, 0).value_or(0) != 0;
    });
}

// Hands out the next active photos in id order without moving the cursor. Asking again before a
// result is recorded yields the same photos; persistIdentityCapture and
// recordIdentityBackfillFailure are what move it on.
std::expected<QList<IdentityBackfillCandidate>, DatabaseError> Database::identityBackfillBatch(int limit)
{
    // Must be refused before the query: SQLite reads a negative LIMIT as no limit, and a limit of
    // 0 would give an empty batch, which further down marks the pass as exhausted.
    if (limit < 1)
        return QList<IdentityBackfillCandidate>();
    return guarded([&] {
        QList<IdentityBackfillCandidate> batch;
        inTransaction([&] {
            BackfillState state;
            {
                Statement read = prepareOrThrow("SELECT cursor_asset_id, pass, exhausted FROM "
                                                "identity_backfill_state WHERE singleton = 1;");
                if (read.step() != SQLITE_ROW)
                    fail(QStringLiteral("read identity backfill state"));
                state = {columnText(read, 0), columnInt(read, 1).value_or(0),
                         columnInt(read, 2).value_or(0) != 0};
            }
            // Leaves just the inner lambda, so the caller gets an empty batch and the state row is
            // not written again.
            if (state.exhausted)
                return;
            // Two statements are needed because id > NULL is not true for any row in SQL: binding
            // an empty cursor to the first would find nothing and end the pass before it began.
            Statement rows =
                state.cursor
                    ? prepareOrThrow("SELECT id, path, size, mtimeMs FROM assets\n"
                                     "WHERE location_state = 'active' AND path IS NOT NULL AND id > ?1\n"
                                     "ORDER BY id LIMIT ?2;")
                    : prepareOrThrow("SELECT id, path, size, mtimeMs FROM assets\n"
                                     "WHERE location_state = 'active' AND path IS NOT NULL\n"
                                     "ORDER BY id LIMIT ?1;");
            // The limit is parameter 2 with a cursor and parameter 1 without one.
            if (state.cursor) {
                bindText(rows, 1, state.cursor);
                bindInt(rows, 2, limit);
            } else {
                bindInt(rows, 1, limit);
            }
            int result = SQLITE_ROW;
            while ((result = rows.step()) == SQLITE_ROW) {
                const std::optional<QString> id = columnText(rows, 0);
                const std::optional<QString> path = columnText(rows, 1);
                if (!id || !path)
                    fail(QStringLiteral("decode identity backfill candidate"));
                batch.append({*id, *path, columnInt(rows, 2).value_or(0), columnDouble(rows, 3).value_or(0),
                              state.pass});
            }
            // The loop stops on anything but a row, so an error must be told from the regular end
            // here; otherwise a cut-off read could pass for an empty batch and exhaust the pass.
            if (result != SQLITE_DONE)
                fail(QStringLiteral("read identity backfill batch"));
            // Only an empty batch ends the pass, not a short one. With five photos, a limit of 2
            // and each result recorded, the batches hold 2, 2 and 1, and the fourth call finds
            // nothing and sets exhausted.
            if (batch.isEmpty())
                execOrThrow("UPDATE identity_backfill_state\n"
                            "SET exhausted = 1, pass = pass + 1, updated_at = strftime('%s','now')\n"
                            "WHERE singleton = 1;");
        });
        return batch;
    });
}

// Compares the row with what was handed out, since the capture ran in between. If the photo was
// moved, made inactive or rescanned with another size or time, no row matches and the evidence is
// refused as stale: a candidate of size 100 fails once the row says 120.
void Database::requireCurrentBackfillCandidate(const IdentityBackfillCandidate& candidate)
{
    Statement statement = prepareOrThrow("SELECT 1 FROM assets\n"
                                         "WHERE id = ?1 AND location_state = 'active' AND path = ?2 AND "
                                         "size = ?3 AND mtimeMs = ?4;");
    bindText(statement, 1, candidate.assetID);
    bindText(statement, 2, candidate.path);
    bindInt(statement, 3, candidate.size);
    bindDouble(statement, 4, candidate.mtimeMs);
    const int result = statement.step();
    if (result == SQLITE_DONE)
        throw DatabaseError(IdentityDatabaseError::staleBackfillCandidate(candidate.assetID));
    if (result != SQLITE_ROW)
        fail(QStringLiteral("verify current identity backfill candidate"));
}

// Matching no row is not an error, because stepDone is followed by no check of changes(). With the
// cursor at "b", a late result for "a" leaves it at "b", and the caller's other writes still
// stand.
void Database::advanceIdentityBackfillCursor(const QString& assetID, std::int64_t expectedPass)
{
    // Only forward and only within the pass it was handed out in: a restart meanwhile wins.
    Statement statement = prepareOrThrow("UPDATE identity_backfill_state\n"
                                         "SET cursor_asset_id = ?1, updated_at = ?2\n"
                                         "WHERE singleton = 1 AND pass = ?3 AND exhausted = 0\n"
                                         "  AND (cursor_asset_id IS NULL OR cursor_asset_id < ?1);");
    bindText(statement, 1, assetID);
    bindDouble(statement, 2, nowSeconds());
    bindInt(statement, 3, expectedPass);
    stepDone(statement, "advance identity backfill");
}

// Journals the failed capture and moves the cursor past the photo, so that one unreadable file
// does not hold up the rest of the pass. With the mode off it succeeds without writing.
std::expected<void, DatabaseError>
Database::recordIdentityBackfillFailure(const IdentityBackfillCandidate& candidate, IdentityMode mode,
                                        const QString& errorDescription,
                                        const QProcessEnvironment& environment)
{
    if (mode == IdentityMode::off)
        return {};
    return guarded([&] {
        inTransaction([&] {
            // The capture ran outside this transaction, so the mode it was made under is compared
            // again, environment override included, before anything is written.
            if (const IdentityMode current = identityModeBody(environment); current != mode)
                throw DatabaseError(IdentityDatabaseError::identityModeChanged(mode, current));
            // Throws before the journal entry and the cursor move, so a stale photo that is still
            // active stays ahead of the cursor and is handed out again with its current values.
            requireCurrentBackfillCandidate(candidate);
            appendIdentityJournalBody(QStringLiteral("shadow_capture_failure"), mode, false,
                                      JsonObject{{QStringLiteral("asset_id"), candidate.assetID},
                                                 {QStringLiteral("error"), errorDescription},
                                                 {QStringLiteral("path"), candidate.path}},
                                      false);
            advanceIdentityBackfillCursor(candidate.assetID, candidate.backfillPass);
        });
    });
}

// Answers how many locator kinds changed: two written and one removed give 3. Zero means that the
// mode is off or that the stored evidence already agreed.
std::expected<std::int64_t, DatabaseError>
Database::persistIdentityCapture(const IdentityBackfillCandidate& candidate,
                                 const QList<IdentityLocatorRecord>& records, IdentityMode mode,
                                 const QProcessEnvironment& environment)
{
    if (mode == IdentityMode::off)
        return 0;
    // Records that could not have come from this candidate's capture are refused before the lock.
    for (const IdentityLocatorRecord& record : records)
        if (record.assetID != candidate.assetID)
            return std::unexpected(
                IdentityDatabaseError::locatorAssetMismatch(candidate.assetID, record.assetID));
    // Each kind may occur once per capture, and strong locators are not accepted by this route.
    // The first offending record refuses the whole list, before anything is stored.
    QSet<QString> kinds;
    for (const IdentityLocatorRecord& record : records) {
        if (kinds.contains(record.kind))
            return std::unexpected(IdentityDatabaseError::duplicateLocatorKind(record.kind));
        if (record.strength == IdentityLocatorStrength::strong)
            return std::unexpected(IdentityDatabaseError::unapprovedStrongLocator(record.kind));
        kinds.insert(record.kind);
    }
    return guarded([&] {
        std::int64_t answer = 0;
        inTransaction([&] {
            if (const IdentityMode current = identityModeBody(environment); current != mode)
                throw DatabaseError(IdentityDatabaseError::identityModeChanged(mode, current));
            requireCurrentBackfillCandidate(candidate);
            const LocatorWrites writes = writeIdentityLocatorsBody(
                candidate.assetID, records, "persist identity locator", "remove absent identity locator");
            answer = writes.writtenKinds.size() + writes.removedKinds.size();
            // An unchanged photo gets no journal entry, but the cursor still moves past it below;
            // otherwise the next batch would start with the same photo again.
            if (answer > 0)
                appendIdentityJournalBody(
                    QStringLiteral("shadow_observation"), mode, false,
                    JsonObject{{QStringLiteral("asset_id"), candidate.assetID},
                               {QStringLiteral("changed_kinds"), sortedTexts(writes.writtenKinds)},
                               {QStringLiteral("path"), candidate.path},
                               {QStringLiteral("removed_kinds"), sortedTexts(writes.removedKinds)}},
                    false);
            advanceIdentityBackfillCursor(candidate.assetID, candidate.backfillPass);
        });
        return answer;
    });
}

} // namespace tarvo
