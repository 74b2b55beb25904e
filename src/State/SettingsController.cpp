#include "State/SettingsController.h"

namespace tarvo {

SettingsController& SettingsController::shared()
{
    static SettingsController* controller = new SettingsController; // lives for the whole process
    return *controller;
}

void SettingsController::setIsOpen(bool value)
{
    isOpen_ = value;
    Q_EMIT isOpenChanged(value);
}

} // namespace tarvo
