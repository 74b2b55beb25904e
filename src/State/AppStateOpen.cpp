// Opening a folder as the shoot. Until the open flow (scan, merge, first order, indexing) exists,
// opening only makes the folder the open one.

#include "State/AppState.h"

namespace tarvo {

void AppState::open(const QString& folder)
{
    flushResumeWrite();
    setFolder(folder);
}

} // namespace tarvo
