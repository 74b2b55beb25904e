// Identity settings the scan merge reads before it decides how to merge.
#include "Store/Database.h"

#include <sqlite3.h>

namespace tarvo {

std::expected<IdentityMode, DatabaseError> Database::identityMode(const QProcessEnvironment& environment)
{
    return guarded([&] {
        Statement statement =
            prepareOrThrow("SELECT value FROM identity_settings WHERE key = 'identity_mode';");
        IdentityMode mode = IdentityMode::off;
        const int result = statement.step();
        if (result == SQLITE_ROW) {
            const QString stored = columnText(statement, 0).value_or(QString());
            const auto parsed = identityModeFromRaw(stored);
            // The stored value is tested first: a bad one fails even when the environment
            // names a valid mode.
            if (!parsed)
                throw DatabaseError(IdentityDatabaseError::invalidIdentityMode(stored));
            mode = *parsed;
        } else if (result != SQLITE_DONE) {
            fail(QStringLiteral("read identity mode"));
        }
        if (auto overridden = identityModeFromRaw(environment.value(QStringLiteral("TARVO_IDENTITY_MODE"))))
            mode = *overridden;
        return mode;
    });
}

} // namespace tarvo
