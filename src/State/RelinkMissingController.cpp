#include "State/RelinkMissingController.h"

namespace tarvo {

RelinkMissingController& RelinkMissingController::shared()
{
    static RelinkMissingController* controller = new RelinkMissingController; // lives for the whole process
    return *controller;
}

void RelinkMissingController::setIsOpen(bool value)
{
    isOpen_ = value;
    Q_EMIT isOpenChanged(value);
}

} // namespace tarvo
