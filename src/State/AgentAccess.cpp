#include "State/AgentAccess.h"

namespace tarvo {

// Out of line, so that the interface's virtual table and meta-object live in this library.
AgentAccess::~AgentAccess() = default;

} // namespace tarvo
