/*
 * Builds the one shared table of file operations, each forwarding to CacheFileSystem.
 */
#include "Store/DerivativeFileOps.h"

namespace tarvo {

const DerivativeFileOps& DerivativeFileOps::live()
{
    static const DerivativeFileOps ops{
        [](const QString& path) { return CacheFileSystem::exists(path); },
        [](const QString& path) { return CacheFileSystem::createDirectories(path); },
        [](const QString& from, const QString& to) { return CacheFileSystem::moveNoReplace(from, to); },
        [](const QString& destination, const QString& replacement) {
            // The order turns round here: this operation takes the destination first,
            // CacheFileSystem::replace the replacement.
            return CacheFileSystem::replace(replacement, destination);
        },
        [](const QString& path) { return CacheFileSystem::removeTree(path); },
    };
    return ops;
}

} // namespace tarvo
