/*
 * Registers one observer with the shared notification centre and, while enabled, passes each
 * decoded command to the callback.
 */
#include "Views/LoupeOverlayCommandSubscription.h"

#include "State/NotificationCenter.h"

namespace tarvo {

LoupeOverlayCommandSubscription::LoupeOverlayCommandSubscription(
    QObject* owner, bool enabled, std::function<void(const LoupeCommand&)> perform)
    : QObject(owner), m_enabled(enabled), m_perform(std::move(perform))
{
    NotificationCenter::shared().observe(
        LoupeCommand::notificationName(), this, [this](const QVariantMap& info) {
            // Tested at delivery, so setEnabled takes effect from the next notification without
            // registering again.
            if (!m_enabled || !m_perform)
                return;
            if (const std::optional<LoupeCommand> command = LoupeCommand::from(info))
                m_perform(*command);
        });
}

} // namespace tarvo
