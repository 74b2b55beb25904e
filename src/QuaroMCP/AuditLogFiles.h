#pragma once
// The files of an audit log set as the storage and its export guard both see them: the folder,
// the live file, its lock, its numbered archives and their rewrite temporaries.

#include "QuaroMCP/AuditLogStorage.h"
#include "QuaroMCP/PrivateFileSystem.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quaro::AuditLogFiles {

using Error = AuditLogPersistenceError;
template <class T> using Result = std::expected<T, Error>;

// Archives are numbered 1 ... highestArchiveNumber.
constexpr std::int64_t highestArchiveNumber = 16;

inline std::unexpected<Error> fail(Error error)
{
    return std::unexpected(error);
}

// The audit folder and the names of the set, derived from the live file's path.
struct AuditFiles {
    std::string folder;
    std::string leaf;

    explicit AuditFiles(const std::string& baseURL)
        : folder(PrivateFileSystem::parentPath(baseURL)), leaf(PrivateFileSystem::lastComponent(baseURL))
    {
    }
    std::string archive(std::int64_t n) const { return leaf + "." + std::to_string(n); }
    std::string lock() const { return "." + leaf + ".lock"; }
    std::string path(const std::string& name) const { return folder + "/" + name; }
    // The rewrite temporary of the live file (no number) or of archive n.
    std::string temporary(std::optional<std::int64_t> archive) const
    {
        std::string middle = archive ? std::to_string(*archive) + "." : std::string();
        return "." + leaf + "." + middle + PrivateFileSystem::newUUIDText() + ".tmp";
    }
};

// A regular file of the effective user with one link; other permission bits are tightened to 0600.
Result<void> validateAndTighten(int fd);

// Folds case as the "en_US_POSIX" locale does (the locale-independent default folding).
std::string foldCase(std::string_view text);

} // namespace quaro::AuditLogFiles
