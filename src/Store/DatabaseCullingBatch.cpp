// The persistence lane's decisions and resume points: one batch in one transaction, or one write
// alone, each failure told apart by whether a later try may land it.
#include "Store/Database.h"

#include <sqlite3.h>

namespace tarvo {

namespace {

// The low byte of an extended SQLite code is its primary code, so SQLITE_BUSY_SNAPSHOT (517, that
// is 2 * 256 + 5) is judged as SQLITE_BUSY (5). Codes outside the list, constraint failures among
// them, count as final.
bool mayLandLater(int code)
{
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_NOMEM:
    case SQLITE_INTERRUPT:
    case SQLITE_PROTOCOL:
    case SQLITE_CANTOPEN:
        return true;
    default:
        return false;
    }
}

// Whether the write changed a row; the caller holds the lock.
std::expected<bool, DatabaseError> writeOne(Database& database, const Database::CullingWrite& write)
{
    if (write.kind == Database::CullingWrite::Kind::resumePoint) {
        if (auto stored = database.setLastAssetUnlocked(write.folder, write.id); !stored)
            return std::unexpected(stored.error());
        // changes() is not asked here, so true does not prove that a row matched.
        return true;
    }
    if (auto stored = database.setCullingUnlocked(write.id, write.rating, write.label, write.pick, false);
        !stored)
        return std::unexpected(stored.error());
    // A write that matched no row is a success answering false, so it does not stop a batch.
    return database.changes() > 0;
}

} // namespace

std::expected<std::vector<bool>, Database::CullingWriteRefusal>
Database::writeCullingBatch(const std::vector<CullingWrite>& writes)
{
    std::lock_guard guard(lock_);
    const auto refused = [&](const DatabaseError& error) {
        // Read before the rollback, which runs a statement of its own and could replace the
        // connection's last error code.
        const bool later = mayLandLater(sqlite3_extended_errcode(handle_));
        // Autocommit is still on after a BEGIN that found the database busy, and on again if
        // SQLite rolled back by itself, as it may on a full disk; neither leaves anything to roll
        // back.
        if (sqlite3_get_autocommit(handle_) == 0)
            rollbackQuietly();
        return std::unexpected(CullingWriteRefusal{error, later});
    };
    // IMMEDIATE takes the write lock at once, so a competing writer shows up here and not halfway
    // through the batch.
    if (auto begun = exec("BEGIN IMMEDIATE TRANSACTION;"); !begun)
        return refused(begun.error());
    std::vector<bool> changed;
    changed.reserve(writes.size());
    for (const CullingWrite& write : writes) {
        const auto written = writeOne(*this, write);
        if (!written)
            return refused(written.error());
        changed.push_back(*written);
    }
    if (auto committed = exec("COMMIT;"); !committed)
        return refused(committed.error());
    return changed;
}

std::expected<bool, Database::CullingWriteRefusal> Database::writeCullingAlone(const CullingWrite& write)
{
    std::lock_guard guard(lock_);
    const auto written = writeOne(*this, write);
    if (!written)
        return std::unexpected(
            CullingWriteRefusal{written.error(), mayLandLater(sqlite3_extended_errcode(handle_))});
    return *written;
}

} // namespace tarvo
