/*
 * Keeps the folder exactly as given and builds each file's full path on request, by string work
 * alone.
 */
#include "QuaroMCP/MCPLocalEndpointPaths.h"

#include <utility>

namespace quaro {

MCPLocalEndpointPaths::MCPLocalEndpointPaths(std::string directory)
    : applicationSupportDirectory(std::move(directory))
{
}

std::string MCPLocalEndpointPaths::in(const char* name) const
{
    std::string path = applicationSupportDirectory;
    // "/a" and "/a/" both lead to "/a/mcp.sock"; the empty test comes first because back() needs a
    // character.
    if (path.empty() || path.back() != '/')
        path += '/';
    return path + name;
}

} // namespace quaro
