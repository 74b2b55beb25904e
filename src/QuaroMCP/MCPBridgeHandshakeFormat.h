#pragma once
// The handshake file's format, as both its ends read it: the application, which publishes the
// file, and the bridge program, which links nothing of the application and includes only this
// header. One compact JSON object with the socket's path under "socketPath" and the session token
// under "token", both strings; other members are ignored.

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "QuaroMCP/JSONNesting.h"

namespace quaro::MCPBridgeHandshakeFormat {

inline constexpr const char* socketPathKey = "socketPath";
inline constexpr const char* tokenKey = "token";

struct Fields {
    std::string socketPath;
    std::string token;
};

// None unless the bytes are a JSON object (nested no deeper than the package's limit) with both
// members as strings.
inline std::optional<Fields> decode(std::string_view bytes)
{
    const nlohmann::json value = JSONNesting::parse(bytes);
    if (!value.is_object())
        return std::nullopt;
    const auto socketPath = value.find(socketPathKey);
    const auto token = value.find(tokenKey);
    if (socketPath == value.end() || token == value.end() || !socketPath->is_string() || !token->is_string())
        return std::nullopt;
    return Fields{socketPath->get<std::string>(), token->get<std::string>()};
}

// The whole file; none when it cannot be opened or read.
inline std::optional<std::string> readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad())
        return std::nullopt;
    return bytes;
}

} // namespace quaro::MCPBridgeHandshakeFormat
