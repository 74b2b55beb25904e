#pragma once
// Whether the keyboard-shortcut help sheet is shown. One instance for the whole process: the Help menu
// command and the keyboard open it, the window presents the sheet while it is open, and the sheet closes it.

#include "State/SheetPresence.h"

namespace tarvo {

class ShortcutHelpController final : public SheetPresence {
public:
    static ShortcutHelpController& shared() { return instance<ShortcutHelpController>(); }

private:
    friend class SheetPresence;
    ShortcutHelpController() = default;
};

} // namespace tarvo
