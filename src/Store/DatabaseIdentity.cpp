// Identity settings: the stored identity mode with its environment override, and the circuit
// breaker that stops automatic relocation until it is reset.
#include "Store/Database.h"

#include <QDateTime>

#include <sqlite3.h>

namespace tarvo {

namespace {

constexpr char selectMode[] = "SELECT value FROM identity_settings WHERE key = 'identity_mode';";

double nowSeconds()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

} // namespace

// Clears the cursor so the next batch starts at the lowest id, and raises the pass so that late
// results no longer match. A candidate handed out in pass 4 cannot move the cursor once this has
// made it 5.
void Database::restartShadowBackfill()
{
    execOrThrow("UPDATE identity_backfill_state\n"
                "SET cursor_asset_id = NULL, pass = pass + 1, exhausted = 0,\n"
                "    updated_at = strftime('%s','now')\n"
                "WHERE singleton = 1;");
}

// The transaction parameter is not read; it obliges the caller to have a WriteTransaction at hand.
std::expected<void, DatabaseError> Database::restartShadowBackfillPass(WriteTransaction&)
{
    return catching([&] { restartShadowBackfill(); });
}

void Database::recordIdentityReconcileWrites(std::int64_t assetWrites)
{
    std::lock_guard guard(lock_);
    // The last count is replaced while the total grows: reports of 3 and then 2 add 5 to the total
    // and leave 2 as the last count.
    lastUpsertWriteCount_ = assetWrites;
    cumulativeUpsertWriteCount_ += assetWrites;
}

// Without a stored row the resolver gets an empty optional and decides from the environment. A row
// whose value is NULL is a failure, not the same as a missing row.
IdentityMode Database::identityModeBody(const QProcessEnvironment& environment)
{
    Statement statement = prepareOrThrow(selectMode);
    std::optional<IdentityMode> stored;
    const int result = statement.step();
    if (result == SQLITE_ROW) {
        const std::optional<QString> text = columnText(statement, 0);
        if (!text)
            fail(QStringLiteral("read identity mode"));
        // The stored value is tested first: a bad one fails even when the environment names a
        // valid mode.
        stored = identityModeFromRaw(*text);
        if (!stored)
            throw DatabaseError(IdentityDatabaseError::invalidIdentityMode(*text));
    } else if (result != SQLITE_DONE) {
        fail(QStringLiteral("read identity mode"));
    }
    return IdentityModes::resolve(stored, environment);
}

std::expected<IdentityMode, DatabaseError> Database::identityMode(const QProcessEnvironment& environment)
{
    return guarded([&] { return identityModeBody(environment); });
}

// The read of the old mode, the write and the possible restart share one transaction, so a new
// mode is not stored without the restart it calls for.
std::expected<void, DatabaseError> Database::setIdentityMode(IdentityMode mode)
{
    return guarded([&] {
        inTransaction([&] {
            std::optional<IdentityMode> prior;
            {
                // The inner block ends this statement's lifetime before the write to the same
                // table is prepared.
                Statement read = prepareOrThrow(selectMode);
                const int result = read.step();
                if (result == SQLITE_ROW) {
                    // A NULL or unknown old value just leaves prior empty. That lets a bad stored
                    // mode be overwritten here, although identityModeBody refuses to read it.
                    if (const std::optional<QString> text = columnText(read, 0))
                        prior = identityModeFromRaw(*text);
                } else if (result != SQLITE_DONE) {
                    fail(QStringLiteral("read prior identity mode"));
                }
            }
            Statement write = prepareOrThrow(
                "INSERT INTO identity_settings (key, value, updated_at) VALUES ('identity_mode', ?1, ?2)\n"
                "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at;");
            bindText(write, 1, rawValue(mode));
            bindDouble(write, 2, nowSeconds());
            stepDone(write, "set identity mode");
            // An empty prior compares unequal to any mode, so a first setting restarts the
            // back-fill too. Setting the same mode again keeps the cursor, and switching to off
            // leaves the back-fill state untouched.
            if (mode != IdentityMode::off && prior != mode)
                restartShadowBackfill();
        });
    });
}

// A missing row means the breaker is closed. A NULL or unknown value is an error, so damaged
// settings are not mistaken for either state.
bool Database::identityCircuitBreakerOpenBody()
{
    Statement statement =
        prepareOrThrow("SELECT value FROM identity_settings WHERE key = 'identity_circuit_breaker';");
    const int result = statement.step();
    if (result == SQLITE_DONE)
        return false;
    // A failed step and a NULL value both end up as an empty optional and share the failure below.
    const std::optional<QString> text = result == SQLITE_ROW ? columnText(statement, 0) : std::nullopt;
    if (!text)
        fail(QStringLiteral("read identity circuit breaker"));
    if (*text == u"open" || *text == u"1" || *text == u"true")
        return true;
    if (*text == u"closed" || *text == u"0" || *text == u"false")
        return false;
    fail(QStringLiteral("invalid identity circuit breaker value: ") + *text);
}

// Stores just the words "open" and "closed", though the reader also accepts 1, 0, true and false.
void Database::setIdentityCircuitBreakerBody(bool open)
{
    Statement statement = prepareOrThrow("INSERT INTO identity_settings (key, value, updated_at)\n"
                                         "VALUES ('identity_circuit_breaker', ?1, ?2)\n"
                                         "ON CONFLICT(key) DO UPDATE SET value = excluded.value, "
                                         "updated_at = excluded.updated_at;");
    bindText(statement, 1, open ? QStringLiteral("open") : QStringLiteral("closed"));
    bindDouble(statement, 2, nowSeconds());
    stepDone(statement, "set identity circuit breaker");
}

std::expected<bool, DatabaseError> Database::identityCircuitBreakerOpen()
{
    return guarded([&] { return identityCircuitBreakerOpenBody(); });
}

std::expected<bool, DatabaseError> Database::identityCircuitBreakerOpenLocked()
{
    return catching([&] { return identityCircuitBreakerOpenBody(); });
}

std::expected<void, DatabaseError> Database::setIdentityCircuitBreakerLocked(bool open)
{
    return catching([&] { setIdentityCircuitBreakerBody(open); });
}

// Closing the breaker and journalling it belong to one transaction. The mode is read for the
// journal entry, so an invalid stored mode fails the whole reset. The entry is written even if the
// breaker was already closed.
std::expected<void, DatabaseError>
Database::resetIdentityCircuitBreaker(const QProcessEnvironment& environment)
{
    return guarded([&] {
        inTransaction([&] {
            setIdentityCircuitBreakerBody(false);
            const IdentityMode mode = identityModeBody(environment);
            appendIdentityJournalBody(QStringLiteral("circuit_breaker_reset"), mode, false,
                                      JsonObject{{QStringLiteral("state"), QStringLiteral("closed")}}, false);
        });
    });
}

} // namespace tarvo
