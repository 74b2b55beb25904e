#pragma once
// The file operations through which the derivative store touches the disk.

#include "Store/CacheFileSystem.h"

#include <QString>

#include <functional>

namespace tarvo {

struct DerivativeFileOps {
    std::function<bool(const QString& path)> fileExists;                           // follows a symbolic link
    std::function<CacheFileSystem::Result<>(const QString& path)> createDirectory; // with parents
    std::function<CacheFileSystem::Result<>(const QString& from, const QString& to)>
        moveItem; // never replaces
    std::function<CacheFileSystem::Result<>(const QString& destination, const QString& replacement)>
        replaceItem;
    std::function<CacheFileSystem::Result<>(const QString& path)> removeItem; // never follows a link

    static const DerivativeFileOps& live();
};

} // namespace tarvo
