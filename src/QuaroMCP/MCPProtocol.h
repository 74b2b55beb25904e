#pragma once
// The Model Context Protocol's value types as the host sends and receives them: tools,
// resources, tool-call and resource-read results, and JSON-RPC errors. Absent optional members
// are left out of the encoded JSON, never written as null.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "QuaroMCP/MCPValue.h"

namespace quaro::mcp {

using JSON = MCPValue;
using JSONObject = MCPObject;

// The protocol versions this server speaks, newest first.
inline constexpr const char* supportedProtocolVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                            "2024-11-05"};

struct ToolAnnotations {
    std::optional<std::string> title;
    std::optional<bool> readOnlyHint;
    std::optional<bool> destructiveHint;
    std::optional<bool> idempotentHint;
    std::optional<bool> openWorldHint;

    JSON toJSON() const;
    bool operator==(const ToolAnnotations&) const = default;
};

struct Tool {
    std::string name;
    std::optional<std::string> title;
    std::optional<std::string> description;
    JSON inputSchema = JSON::object();
    std::optional<ToolAnnotations> annotations;

    JSON toJSON() const;
    bool operator==(const Tool&) const = default;
};

struct Resource {
    std::string uri;
    std::string name;
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<std::string> mimeType;
    std::optional<std::int64_t> size;

    JSON toJSON() const;
    bool operator==(const Resource&) const = default;
};

// A text item of a tool result's content.
MCPToolContent textContent(std::string text);
// The text of a text item; empty for any other kind.
std::string textOf(const MCPToolContent& item);
// A resource read's text contents.
MCPResourceContents textResourceContents(const std::string& uri, const std::string& text,
                                         const std::optional<std::string>& mimeType = std::nullopt);

struct CallToolResult {
    std::vector<MCPToolContent> content;
    bool isError = false;
    std::optional<JSONObject> meta;

    JSON toJSON() const;
    bool operator==(const CallToolResult&) const = default;
};

struct ReadResourceResult {
    std::vector<MCPResourceContents> contents;

    JSON toJSON() const;
    bool operator==(const ReadResourceResult&) const = default;
};

// A JSON-RPC error answer. Handlers throw it; the server sends it as the reply's "error".
class Error final : public std::exception {
public:
    static constexpr int parseErrorCode = -32700;
    static constexpr int invalidRequestCode = -32600;
    static constexpr int methodNotFoundCode = -32601;
    static constexpr int invalidParamsCode = -32602;
    static constexpr int internalErrorCode = -32603;

    Error(int code, std::string message, std::optional<JSON> data = std::nullopt);

    // "Parse error: " and the detail, with the detail under "data"'s "detail" member; the
    // others likewise with their kind's name.
    static Error parseError(const std::string& detail);
    static Error invalidRequest(const std::string& detail);
    static Error methodNotFound(const std::string& detail);
    static Error invalidParams(const std::string& detail);
    static Error internalError(const std::string& detail);
    // "Server error: " and the detail, without data.
    static Error serverError(int code, const std::string& detail);

    int code() const { return code_; }
    const std::string& message() const { return message_; }
    const std::optional<JSON>& data() const { return data_; }
    JSON toJSON() const;
    const char* what() const noexcept override { return message_.c_str(); }
    bool operator==(const Error& other) const
    {
        return code_ == other.code_ && message_ == other.message_ && data_ == other.data_;
    }

private:
    int code_;
    std::string message_;
    std::optional<JSON> data_;
};

} // namespace quaro::mcp
