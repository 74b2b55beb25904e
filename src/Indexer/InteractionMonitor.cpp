/*
 * Keeps one mutex-guarded instant and derives idle and back-off seconds from a copy of it, so the
 * arithmetic runs outside the lock.
 */
#include "Indexer/InteractionMonitor.h"

#include <cmath>

namespace tarvo {

InteractionMonitor& InteractionMonitor::shared()
{
    static auto* const instance = new InteractionMonitor; // never released: read by late workers
    return *instance;
}

void InteractionMonitor::noteInteraction(Instant at)
{
    const std::lock_guard guard(m_lock);
    m_lastInteraction = at;
}

InteractionMonitor::Instant InteractionMonitor::lastInteraction() const
{
    const std::lock_guard guard(m_lock);
    return m_lastInteraction;
}

double InteractionMonitor::idleDuration(Instant now) const
{
    const double idle = (now - lastInteraction()).count();
    // A last interaction later than `now`, possible when the wall clock is set back, gives a
    // negative difference and counts as not idle.
    return std::isnan(idle) || idle < 0 ? 0.0 : idle;
}

double InteractionMonitor::backoffRemaining(Instant now, double window) const
{
    const double remaining = window - (now - lastInteraction()).count();
    return std::isnan(remaining) || remaining < 0 ? 0.0 : remaining;
}

} // namespace tarvo
