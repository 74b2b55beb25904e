#include "Store/DatabaseError.h"

namespace tarvo {

QString DatabaseError::domain() const
{
    return isCatalogueError() ? QStringLiteral("Tarvo.Database") : QString();
}

QString DatabaseError::what() const
{
    return identity_ ? identity_->what() : message_;
}

} // namespace tarvo
