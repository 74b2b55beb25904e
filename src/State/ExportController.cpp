#include "State/ExportController.h"

namespace tarvo {

ExportController& ExportController::shared()
{
    static ExportController* controller = new ExportController; // lives for the whole process
    return *controller;
}

void ExportController::setIsOpen(bool value)
{
    isOpen_ = value;
    Q_EMIT isOpenChanged(value);
}

} // namespace tarvo
