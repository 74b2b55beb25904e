#pragma once
// Why the identity circuit breaker is open, in words for the relink sheet: the newest journal row
// that opens the breaker and comes after its last reset. Once the breaker is open, relocations and
// manual relinks stay refused until the user resets the checks, so the sheet has to say what
// stopped them.

#include "Store/IdentityTypes.h"

#include <QList>
#include <QString>

namespace tarvo::IdentityChecksPause {

// The localised reason; a general one when the journal holds no such row (the breaker can open
// without one when the failure's own journal row could not be written).
QString reason(const QList<IdentityRelinkJournalRecord>& journal);

} // namespace tarvo::IdentityChecksPause
