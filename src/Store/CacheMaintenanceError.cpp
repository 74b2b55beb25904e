/*
 * Builds the message of a cache error from a fixed prefix for its kind and the stored detail, or
 * the detail alone when no case matches.
 */
#include "Store/CacheMaintenanceError.h"

namespace tarvo {

QString CacheMaintenanceError::what() const
{
    switch (kind_) {
    case Kind::symlinkRoot:
        return QStringLiteral("cache root is a symlink (refused): ") + detail_;
    case Kind::manifestResetFailed:
        return QStringLiteral("cache manifest reset failed: ") + detail_;
    case Kind::backupExclusionFailed:
        return QStringLiteral("cache backup exclusion failed: ") + detail_;
    }
    return detail_;
}

} // namespace tarvo
