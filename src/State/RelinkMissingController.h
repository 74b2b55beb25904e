#pragma once
// Whether the sheet that relinks one missing photo is shown. One instance for the whole process: the File
// menu command opens it, the window presents the sheet while it is open, and the sheet closes it.

#include "State/SheetPresence.h"

namespace tarvo {

class RelinkMissingController final : public SheetPresence {
public:
    static RelinkMissingController& shared() { return instance<RelinkMissingController>(); }

private:
    friend class SheetPresence;
    RelinkMissingController() = default;
};

} // namespace tarvo
