#pragma once
// Whether the settings sheet is shown. One instance for the whole process: the keyboard's "," key toggles it,
// the window presents the sheet while it is open, and the sheet's own buttons close it.

#include "State/SheetPresence.h"

namespace tarvo {

class SettingsController final : public SheetPresence {
public:
    static SettingsController& shared() { return instance<SettingsController>(); }

private:
    friend class SheetPresence;
    SettingsController() = default;
};

} // namespace tarvo
