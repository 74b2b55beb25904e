#include "State/FolderSession.h"

namespace tarvo {

FolderSession::~FolderSession()
{
    indexTask.cancel();
    gridBackfillStop.request_stop();
    idleDerivativeReconcileStop.request_stop();
    idleReconcileIndexTask.cancel();
    identityBackfillTask.cancel();
    refreshDebounceTask.cancel();
}

} // namespace tarvo
