/*
 * Gives a test a folder that is removed together with its TempFolder object, and helpers to write
 * files and look at their text, mode or presence. Modes and presence are read with lstat, so they
 * describe a link itself and not its target.
 */
#pragma once
// A private temporary folder and small file helpers for the MCP host package's tests.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quaro::test {

class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp fills in the X characters in place, so it needs a writable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "quaromcp-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempFolder()
    {
        std::error_code ignored;
        // Restores the owner's access first, in case a test took it away, so the contents can be
        // removed. The error_code overloads keep the destructor from throwing.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// The inner scope closes the file before its mode is set. An explicit chmod gives the exact mode
// whatever the umask is.
inline void writeText(const std::string& path, const std::string& text, mode_t mode = 0600)
{
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    ::chmod(path.c_str(), mode);
}

inline mode_t modeOf(const std::string& path)
{
    struct stat status {};
    ::lstat(path.c_str(), &status);
    // Drops the file type bits: 0100600 becomes 0600.
    return status.st_mode & 07777;
}

inline bool exists(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

} // namespace quaro::test
