#pragma once
// Whether the export sheet is shown. One instance for the whole process: the File menu command,
// the toolbar's export button and the keyboard open it, the window presents the sheet while it is
// open, and the sheet's own buttons close it.

#include "State/SheetPresence.h"

namespace tarvo {

class ExportController final : public SheetPresence {
public:
    static ExportController& shared() { return instance<ExportController>(); }

private:
    friend class SheetPresence;
    ExportController() = default;
};

} // namespace tarvo
