// The derivative cache's manifest in the catalogue: one summary row (totals, validity, clear epoch,
// sequence counter) and one row per asset folder.
//
// Three guards decide between overlapping writers: the clear epoch refuses every write derived
// from a measurement taken before a clear; the sequence number lets a rebuild keep rows recorded
// while it walked the disk; a conditional delete removes a row only while its sequence number is
// still the one its caller read.
#include "Store/Database.h"

#include <sqlite3.h>

namespace tarvo {

namespace {

// The summary is a single row with id 1. An existing row is left alone; a new one starts invalid,
// with epoch 0 and sequence 0, so writers that hold epoch 0 match it.
constexpr char ensureSummaryRow[] = "INSERT OR IGNORE INTO cache_manifest\n"
                                    "  (id, total_bytes, dir_count, valid, clear_epoch, next_seq)\n"
                                    "  VALUES (1, 0, 0, 0, 0, 0);";

// Yields one row when the epoch is still current and none when it is not. A missing summary row
// also counts as no match.
constexpr char epochMatches[] = "SELECT 1 FROM cache_manifest WHERE id = 1 AND clear_epoch = ?1;";

// Applies differences instead of recounting the entries. MAX keeps the totals from going negative:
// 100 bytes with a change of -150 become 0. With a stale epoch no row matches, which callers can
// see from changes().
constexpr char adjustTotalsWithinEpoch[] = "UPDATE cache_manifest SET\n"
                                           "  total_bytes = MAX(0, total_bytes + ?1),\n"
                                           "  dir_count = MAX(0, dir_count + ?2)\n"
                                           "WHERE id = 1 AND clear_epoch = ?3;";

// The epoch is unsigned; the column keeps the same 64-bit pattern.
std::int64_t stored(std::uint64_t epoch)
{
    // The largest unsigned value is stored as -1 and cast back on reading. The statements here
    // compare epochs for equality only, so the sign has no influence.
    return static_cast<std::int64_t>(epoch);
}

} // namespace

std::expected<Database::CacheManifestStats, DatabaseError> Database::cacheManifestStats()
{
    return guarded([&] {
        Statement statement = prepareOrThrow(
            "SELECT total_bytes, dir_count, valid, clear_epoch FROM cache_manifest WHERE id = 1;");
        // Without a summary row the default-constructed stats are returned.
        CacheManifestStats stats;
        if (statement.step() == SQLITE_ROW) {
            stats.totalBytes = columnInt(statement, 0).value_or(0);
            stats.dirCount = columnInt(statement, 1).value_or(0);
            stats.valid = columnInt(statement, 2).value_or(0) != 0;
            stats.clearEpoch = static_cast<std::uint64_t>(columnInt(statement, 3).value_or(0));
        }
        return stats;
    });
}

// Returns the last number handed out rather than the next one, because a write increments before
// it uses the value: with 7 stored, the next recorded entry gets 8. A rebuild needs this value
// from before its walk, so that entries recorded during the walk have larger numbers.
std::expected<std::int64_t, DatabaseError> Database::cacheManifestNextSeq()
{
    return guarded([&] {
        Statement statement = prepareOrThrow("SELECT next_seq FROM cache_manifest WHERE id = 1;");
        if (statement.step() == SQLITE_ROW)
            return columnInt(statement, 0).value_or(0);
        return std::int64_t{0};
    });
}

std::expected<QList<Database::CacheManifestEntry>, DatabaseError> Database::loadCacheManifestEntries()
{
    return guarded([&] {
        Statement statement = prepareOrThrow("SELECT asset_id, bytes, mtime_ms, last_seq FROM cache_entry;");
        QList<CacheManifestEntry> entries;
        int rc = SQLITE_ROW;
        while ((rc = statement.step()) == SQLITE_ROW) {
            // The sequence number travels with each entry; deleteCacheManifestEntriesIfUnchanged
            // later compares it to see whether the row was rewritten after this read.
            entries.append(CacheManifestEntry{
                columnText(statement, 0).value_or(QString()), columnInt(statement, 1).value_or(0),
                columnDouble(statement, 2).value_or(0), columnInt(statement, 3).value_or(0)});
        }
        if (rc != SQLITE_DONE)
            fail(QStringLiteral("loadCacheManifestEntries step"));
        return entries;
    });
}

std::expected<void, DatabaseError> Database::invalidateCacheManifest()
{
    return guarded([&] {
        // Only the valid mark is cleared. Totals, epoch, sequence and the entries stay, and later
        // writes go on adjusting them; a rebuild or a reset sets the mark again.
        execOrThrow("INSERT INTO cache_manifest (id, total_bytes, dir_count, valid, clear_epoch, next_seq)\n"
                    "  VALUES (1, 0, 0, 0, 0, 0)\n"
                    "ON CONFLICT(id) DO UPDATE SET valid = 0;");
    });
}

std::expected<bool, DatabaseError> Database::upsertCacheManifestEntry(const QString& assetID,
                                                                      std::int64_t bytes, double mtimeMs,
                                                                      std::uint64_t epoch)
{
    return guarded([&] {
        // A return inside the transaction body leaves only that lambda, so this stays false on the
        // early exits and tells the caller that nothing was recorded.
        bool written = false;
        inTransaction([&] {
            execOrThrow(ensureSummaryRow);
            {
                // Does two jobs in one statement: it checks the epoch and takes a new sequence
                // number. The summary row has to exist first, otherwise a missing row would look
                // like a stale epoch.
                Statement bump = prepareOrThrow("UPDATE cache_manifest SET next_seq = next_seq + 1\n"
                                                "WHERE id = 1 AND clear_epoch = ?1;");
                bindInt(bump, 1, stored(epoch));
                stepDone(bump, "upsertCacheManifestEntry bump");
                if (changes() == 0)
                    return; // stale epoch: committed, nothing written
            }
            std::int64_t sequence = 0;
            {
                // Read in the same transaction as the increment, so it is the number that was just
                // taken.
                Statement next = prepareOrThrow("SELECT next_seq FROM cache_manifest WHERE id = 1;");
                if (next.step() != SQLITE_ROW)
                    return;
                sequence = columnInt(next, 0).value_or(0);
            }
            // The old size must be read before the row is overwritten, because the totals are
            // adjusted by the difference.
            std::int64_t previousBytes = 0;
            bool isNew = true;
            {
                Statement previous = prepareOrThrow("SELECT bytes FROM cache_entry WHERE asset_id = ?1;");
                bindText(previous, 1, assetID);
                if (previous.step() == SQLITE_ROW) {
                    previousBytes = columnInt(previous, 0).value_or(0);
                    isNew = false;
                }
            }
            {
                Statement row = prepareOrThrow(
                    "INSERT INTO cache_entry (asset_id, bytes, mtime_ms, last_seq) VALUES (?1, ?2, ?3, ?4)\n"
                    "ON CONFLICT(asset_id) DO UPDATE SET\n"
                    "  bytes = excluded.bytes, mtime_ms = excluded.mtime_ms, last_seq = excluded.last_seq;");
                bindText(row, 1, assetID);
                bindInt(row, 2, bytes);
                bindDouble(row, 3, mtimeMs);
                bindInt(row, 4, sequence);
                stepDone(row, "upsertCacheManifestEntry");
            }
            Statement totals = prepareOrThrow(adjustTotalsWithinEpoch);
            // Replacing an entry of 300 bytes with one of 500 adds 200 bytes and no folder; a
            // first entry of 500 bytes adds 500 bytes and one folder.
            bindInt(totals, 1, bytes - previousBytes);
            bindInt(totals, 2, isNew ? 1 : 0);
            bindInt(totals, 3, stored(epoch));
            stepDone(totals, "upsertCacheManifestEntry aggregate");
            // Must directly follow the update of the totals, as changes() reports on the latest
            // write.
            written = changes() > 0;
        });
        return written;
    });
}

// Replaces the manifest with the result of a disk walk while keeping what was recorded during it.
// It refuses a changed epoch, removes old rows the walk did not find, writes the walked ones and
// then recounts. It returns true only after the last step.
std::expected<bool, DatabaseError> Database::applyManifestRebuild(const QList<CacheManifestEntry>& entries,
                                                                  std::int64_t walkStartSeq,
                                                                  std::uint64_t epoch)
{
    return guarded([&] {
        bool applied = false;
        inTransaction([&] {
            execOrThrow(ensureSummaryRow);
            {
                Statement current = prepareOrThrow("SELECT clear_epoch FROM cache_manifest WHERE id = 1;");
                const bool hasRow = current.step() == SQLITE_ROW;
                // A missing row is treated as epoch 0, the value with which a new summary row is
                // created.
                const std::uint64_t storedEpoch =
                    hasRow ? static_cast<std::uint64_t>(columnInt(current, 0).value_or(0)) : 0;
                if (storedEpoch != epoch)
                    return; // a clear happened since the walk began
            }
            // A set makes the membership test below cheap for each stored row.
            QSet<QString> walked;
            walked.reserve(entries.size());
            for (const CacheManifestEntry& entry : entries)
                walked.insert(entry.assetID);

            // Rows recorded after the walk began (a larger sequence number) stay.
            QStringList stale;
            {
                Statement rows = prepareOrThrow("SELECT asset_id, last_seq FROM cache_entry;");
                while (rows.step() == SQLITE_ROW) {
                    const QString id = columnText(rows, 0).value_or(QString());
                    // A row goes only if it is old and was not found. With walkStartSeq 7 and a
                    // folder missing from the walk, a row numbered 5 is removed, while one
                    // numbered 8 stays because it was written after the walk began.
                    if (columnInt(rows, 1).value_or(0) <= walkStartSeq && !walked.contains(id))
                        stale.append(id);
                }
            }
            if (!stale.isEmpty()) {
                Statement remove = prepareOrThrow("DELETE FROM cache_entry WHERE asset_id = ?1;");
                for (const QString& id : stale) {
                    remove.rearm();
                    bindText(remove, 1, id);
                    stepDone(remove, "applyManifestRebuild delete");
                }
            }

            Statement existing =
                prepareOrThrow("SELECT last_seq, bytes FROM cache_entry WHERE asset_id = ?1;");
            Statement write = prepareOrThrow(
                "INSERT INTO cache_entry (asset_id, bytes, mtime_ms, last_seq) VALUES (?1, ?2, ?3, ?4)\n"
                "ON CONFLICT(asset_id) DO UPDATE SET\n"
                "  bytes = excluded.bytes, mtime_ms = excluded.mtime_ms, last_seq = excluded.last_seq\n"
                "WHERE cache_entry.last_seq <= ?5;");
            for (const CacheManifestEntry& entry : entries) {
                existing.rearm();
                bindText(existing, 1, entry.assetID);
                // An entry recorded during the walk is newer than the measurement, so it wins and
                // the walked values are skipped.
                if (existing.step() == SQLITE_ROW && columnInt(existing, 0).value_or(0) > walkStartSeq)
                    continue;
                write.rearm();
                bindText(write, 1, entry.assetID);
                bindInt(write, 2, entry.bytes);
                bindDouble(write, 3, entry.mtimeMs);
                // Rebuilt rows get the number from the start of the walk, not a fresh one, so that
                // they rank below whatever was recorded since. The last parameter feeds the
                // statement's own WHERE, which applies the same limit on a conflict.
                bindInt(write, 4, walkStartSeq);
                bindInt(write, 5, walkStartSeq);
                stepDone(write, "applyManifestRebuild upsert");
            }

            // The totals are counted from the table and not from the walked entries, because rows
            // kept from the time of the walk belong to them too. This also replaces whatever the
            // running adjustments had added up to.
            std::int64_t sum = 0;
            std::int64_t count = 0;
            {
                Statement totals =
                    prepareOrThrow("SELECT COALESCE(SUM(bytes),0), COUNT(*) FROM cache_entry;");
                if (totals.step() == SQLITE_ROW) {
                    sum = columnInt(totals, 0).value_or(0);
                    count = columnInt(totals, 1).value_or(0);
                }
            }
            // The recount makes the summary match the entries, so it is marked valid. Epoch and
            // sequence counter are not touched.
            Statement store = prepareOrThrow(
                "UPDATE cache_manifest SET total_bytes = ?1, dir_count = ?2, valid = 1 WHERE id = 1;");
            bindInt(store, 1, sum);
            bindInt(store, 2, count);
            stepDone(store, "applyManifestRebuild aggregate");
            applied = true;
        });
        return applied;
    });
}

// Removes entries whatever their sequence number; deleteCacheManifestEntriesIfUnchanged is the
// variant that spares rewritten ones. Without an epoch the removal is unconditional.
std::expected<void, DatabaseError> Database::deleteCacheManifestEntries(const QStringList& assetIDs,
                                                                        std::optional<std::uint64_t> epoch)
{
    if (assetIDs.isEmpty())
        return {};
    return guarded([&] {
        inTransaction([&] {
            if (epoch) {
                Statement check = prepareOrThrow(epochMatches);
                bindInt(check, 1, stored(*epoch));
                // No row means another epoch or no summary row; either way the transaction ends
                // without a change.
                if (check.step() != SQLITE_ROW)
                    return; // stale epoch: nothing removed
            }
            // Both differences are collected over the list and applied once at the end.
            std::int64_t byteDelta = 0;
            std::int64_t countDelta = 0;
            Statement read = prepareOrThrow("SELECT bytes FROM cache_entry WHERE asset_id = ?1;");
            Statement remove = prepareOrThrow("DELETE FROM cache_entry WHERE asset_id = ?1;");
            for (const QString& id : assetIDs) {
                read.rearm();
                bindText(read, 1, id);
                // The size is read before its row is deleted. An identifier listed twice finds no
                // row the second time, so it is subtracted once.
                if (read.step() == SQLITE_ROW) {
                    byteDelta -= columnInt(read, 0).value_or(0);
                    countDelta -= 1;
                }
                remove.rearm();
                bindText(remove, 1, id);
                stepDone(remove, "deleteCacheManifestEntries");
            }
            // Both values are tested because an entry of 0 bytes still lowers the folder count.
            if (byteDelta == 0 && countDelta == 0)
                return;
            // This update carries no epoch condition because the epoch is optional here; if one
            // was given, it was already checked in this transaction.
            Statement totals = prepareOrThrow("UPDATE cache_manifest SET\n"
                                              "  total_bytes = MAX(0, total_bytes + ?1),\n"
                                              "  dir_count = MAX(0, dir_count + ?2)\n"
                                              "WHERE id = 1;");
            bindInt(totals, 1, byteDelta);
            bindInt(totals, 2, countDelta);
            stepDone(totals, "deleteCacheManifestEntries aggregate");
        });
    });
}

// Returns the identifiers that were really removed, so the caller can tell them from entries that
// were rewritten or already gone. An empty set also results from a stale epoch.
std::expected<QSet<QString>, DatabaseError>
Database::deleteCacheManifestEntriesIfUnchanged(const QList<CacheManifestEntry>& entries, std::uint64_t epoch)
{
    if (entries.isEmpty())
        return QSet<QString>{};
    return guarded([&] {
        QSet<QString> removed;
        inTransaction([&] {
            {
                Statement check = prepareOrThrow(epochMatches);
                bindInt(check, 1, stored(epoch));
                const int rc = check.step();
                // SQLITE_DONE is the normal answer for a stale epoch and ends quietly; a result
                // other than a row is an error and must not pass for it.
                if (rc == SQLITE_DONE)
                    return; // stale epoch
                if (rc != SQLITE_ROW)
                    fail(QStringLiteral("deleteCacheManifestEntriesIfUnchanged epoch select"));
            }
            std::int64_t byteDelta = 0;
            std::int64_t countDelta = 0;
            // Both statements ask for the identifier together with its sequence number. An entry
            // read with number 5 and since recorded again with number 8 matches neither, so the
            // newer record survives.
            Statement read =
                prepareOrThrow("SELECT bytes FROM cache_entry WHERE asset_id = ?1 AND last_seq = ?2;");
            Statement remove =
                prepareOrThrow("DELETE FROM cache_entry WHERE asset_id = ?1 AND last_seq = ?2;");
            for (const CacheManifestEntry& entry : entries) {
                read.rearm();
                bindText(read, 1, entry.assetID);
                bindInt(read, 2, entry.lastSeq);
                const int rc = read.step();
                if (rc == SQLITE_DONE)
                    continue; // rewritten or removed meanwhile
                if (rc != SQLITE_ROW)
                    fail(QStringLiteral("deleteCacheManifestEntriesIfUnchanged row select"));
                const std::int64_t bytes = columnInt(read, 0).value_or(0);
                remove.rearm();
                bindText(remove, 1, entry.assetID);
                bindInt(remove, 2, entry.lastSeq);
                stepDone(remove, "deleteCacheManifestEntriesIfUnchanged");
                // Totals and result follow the actual delete, so an entry listed twice is counted
                // once.
                if (changes() > 0) {
                    removed.insert(entry.assetID);
                    byteDelta -= bytes;
                    countDelta -= 1;
                }
            }
            if (byteDelta == 0 && countDelta == 0)
                return;
            Statement totals = prepareOrThrow(adjustTotalsWithinEpoch);
            bindInt(totals, 1, byteDelta);
            bindInt(totals, 2, countDelta);
            bindInt(totals, 3, stored(epoch));
            stepDone(totals, "deleteCacheManifestEntriesIfUnchanged aggregate");
        });
        return removed;
    });
}

std::expected<std::uint64_t, DatabaseError> Database::resetCacheManifestAndBumpEpoch()
{
    return guarded([&] {
        // Starting at 1 covers a missing summary row and agrees with the epoch the insert below
        // writes.
        std::uint64_t next = 1;
        inTransaction([&] {
            // Entries and summary are reset in one transaction, so the zero totals do not meet
            // leftover rows.
            execOrThrow("DELETE FROM cache_entry;");
            bool hasRow = false;
            {
                Statement current = prepareOrThrow("SELECT clear_epoch FROM cache_manifest WHERE id = 1;");
                if (current.step() == SQLITE_ROW) {
                    hasRow = true;
                    // The addition is done on the unsigned value, so it stays well defined for the
                    // stored pattern. Each clear gives a new epoch, and writers holding the former
                    // one are refused from then on.
                    next = static_cast<std::uint64_t>(columnInt(current, 0).value_or(0)) + 1;
                }
            }
            if (hasRow) {
                // With no entries left, zero totals are exact and the manifest counts as valid.
                // next_seq is left out on purpose of ordering: numbers go on rising across a
                // clear, so an old number is not handed out again.
                Statement update =
                    prepareOrThrow("UPDATE cache_manifest SET total_bytes = 0, dir_count = 0, valid = 1,\n"
                                   "  clear_epoch = ?1 WHERE id = 1;");
                bindInt(update, 1, stored(next));
                stepDone(update, "resetCacheManifestAndBumpEpoch");
            } else {
                Statement insert = prepareOrThrow(
                    "INSERT INTO cache_manifest (id, total_bytes, dir_count, valid, clear_epoch, next_seq)\n"
                    "  VALUES (1, 0, 0, 1, 1, 0);");
                stepDone(insert, "resetCacheManifestAndBumpEpoch insert");
            }
        });
        return next;
    });
}

// Empties the manifest under an epoch the caller supplies, without comparing it to the stored one,
// whereas resetCacheManifestAndBumpEpoch derives the next epoch itself. An existing row keeps its
// next_seq.
std::expected<void, DatabaseError> Database::resetCacheManifest(std::uint64_t epoch)
{
    return guarded([&] {
        inTransaction([&] {
            execOrThrow("DELETE FROM cache_entry;");
            Statement reset = prepareOrThrow(
                "INSERT INTO cache_manifest (id, total_bytes, dir_count, valid, clear_epoch, next_seq)\n"
                "  VALUES (1, 0, 0, 1, ?1, 0)\n"
                "ON CONFLICT(id) DO UPDATE SET\n"
                "  total_bytes = 0, dir_count = 0, valid = 1, clear_epoch = excluded.clear_epoch;");
            bindInt(reset, 1, stored(epoch));
            stepDone(reset, "resetCacheManifest");
        });
    });
}

std::expected<QList<CacheAssetRetentionRecord>, DatabaseError> Database::cacheRetentionRecords()
{
    return guarded([&] {
        // No filter on location_state: inactive rows are returned as well, each marked with its
        // state.
        Statement statement =
            prepareOrThrow("SELECT id, path, location_state, rating, label, pick FROM assets;");
        QList<CacheAssetRetentionRecord> records;
        int rc = SQLITE_ROW;
        while ((rc = statement.step()) == SQLITE_ROW) {
            const std::optional<QString> id = columnText(statement, 0);
            // A row without an identifier fails the whole read. Skipping it would hand the caller
            // a list that silently lacks a photo and its decision.
            if (!id || id->isEmpty())
                fail(QStringLiteral("decode cache-retention catalog row"));
            const std::optional<QString> labelText = columnText(statement, 4);
            const std::int64_t rating = columnInt(statement, 3).value_or(0);
            const std::int64_t pickValue = columnInt(statement, 5).value_or(0);
            // Only -1 and 1 name a pick. Another value, such as 2, becomes none here but still
            // counts as a decision below, because that test looks at the raw number.
            const Pick pick = pickValue == -1 ? Pick::reject : pickValue == 1 ? Pick::pick : Pick::none;
            // Any label text counts as a decision, even one that names no colour.
            const bool decided = labelText.has_value() || rating != 0 || pickValue != 0;
            // A location text other than 'active', or a missing one, is reported as inactive. The
            // path is passed on as an optional, so a row without one is still included.
            records.append(CacheAssetRetentionRecord(
                *id, columnText(statement, 1),
                columnText(statement, 2) == QStringLiteral("active") ? IdentityLocationState::active
                                                                     : IdentityLocationState::inactive,
                rating, labelText ? labelColorFromRaw(*labelText) : std::nullopt, pick, decided));
        }
        if (rc != SQLITE_DONE)
            fail(QStringLiteral("read cache-retention catalog"));
        return records;
    });
}

} // namespace tarvo
