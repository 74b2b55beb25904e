/*
 * Queues one call of the action, however many requests arrive before clear().
 */
#include "Views/NextTurnUpdate.h"

namespace tarvo {

NextTurnUpdate::NextTurnUpdate(QObject* context, std::function<void()> action)
    : m_context(context), m_action(std::move(action))
{
}

void NextTurnUpdate::request()
{
    if (m_pending)
        return;
    m_pending = true;
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            // After a direct run that called clear(), this queued call does nothing.
            if (m_pending)
                m_action();
        },
        Qt::QueuedConnection);
}

} // namespace tarvo
