/*
 * Stores the flag before signalling, so slots reading isOpen() see the new value.
 */
#include "State/SheetPresence.h"

namespace tarvo {

void SheetPresence::setIsOpen(bool value)
{
    isOpen_ = value;
    Q_EMIT isOpenChanged(value);
}

} // namespace tarvo
