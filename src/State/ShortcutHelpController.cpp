#include "State/ShortcutHelpController.h"

namespace tarvo {

ShortcutHelpController& ShortcutHelpController::shared()
{
    static ShortcutHelpController* controller = new ShortcutHelpController; // lives for the whole process
    return *controller;
}

void ShortcutHelpController::setIsOpen(bool value)
{
    isOpen_ = value;
    Q_EMIT isOpenChanged(value);
}

} // namespace tarvo
