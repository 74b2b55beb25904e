/*
 * Answers questions about a stored error: an identity error, when held, supplies the description,
 * and extended SQLite codes are masked to their primary ones.
 */
#include "Store/DatabaseError.h"

#include <sqlite3.h>

namespace tarvo {

QString DatabaseError::domain() const
{
    return isCatalogueError() ? QStringLiteral("Tarvo.Database") : QString();
}

QString DatabaseError::what() const
{
    return identity_ ? identity_->what() : message_;
}

bool DatabaseError::isBusy() const
{
    const int primary = resultCode_ & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

} // namespace tarvo
