#pragma once
// A view's subscription to the loupe commands posted on "TarvoLoupeCommand". While enabled, every
// notification that carries a command reaches `perform` (all commands, not only the overlay
// toggles); a notification without one, or any notification while disabled, is ignored.

#include "State/LoupeCommand.h"

#include <QObject>

#include <functional>

namespace tarvo {

class LoupeOverlayCommandSubscription final : public QObject {
    Q_OBJECT
public:
    // Lives as long as `owner` (usually the subscribing view) unless deleted earlier.
    LoupeOverlayCommandSubscription(QObject* owner, bool enabled,
                                    std::function<void(const LoupeCommand&)> perform);

    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }

private:
    bool m_enabled;
    std::function<void(const LoupeCommand&)> m_perform;
};

} // namespace tarvo
