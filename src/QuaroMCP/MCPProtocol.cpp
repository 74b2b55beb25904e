/*
 * Turns the protocol's value types into JSON objects and builds its errors. Required fields are
 * written unconditionally, while optional ones go through putIfPresent or a presence test, so an
 * unset field leaves no key behind instead of a null. The error factories share withDetail, except
 * serverError, which takes the caller's code and attaches no data.
 */
#include "QuaroMCP/MCPProtocol.h"

#include <utility>

namespace quaro::mcp {

namespace {

// Tests whether the optional holds a value, not the value itself, so a hint set to false or a size
// of 0 is still written.
template <typename T> void putIfPresent(JSON& object, const char* key, const std::optional<T>& value)
{
    if (value)
        object[key] = *value;
}

// The detail travels twice: parseError("x") gives the message "Parse error: x" and the data
// {"detail": "x"}, so a client can read it without splitting the message.
Error withDetail(int code, const char* kind, const std::string& detail)
{
    return Error(code, std::string(kind) + ": " + detail, JSON{{"detail", detail}});
}

} // namespace

JSON ToolAnnotations::toJSON() const
{
    // Starts as an explicit object, so annotations with nothing set become {} and not null.
    JSON object = JSON::object();
    putIfPresent(object, "title", title);
    putIfPresent(object, "readOnlyHint", readOnlyHint);
    putIfPresent(object, "destructiveHint", destructiveHint);
    putIfPresent(object, "idempotentHint", idempotentHint);
    putIfPresent(object, "openWorldHint", openWorldHint);
    return object;
}

JSON Tool::toJSON() const
{
    JSON object = {{"name", name}, {"inputSchema", inputSchema}};
    putIfPresent(object, "title", title);
    putIfPresent(object, "description", description);
    if (annotations)
        object["annotations"] = annotations->toJSON();
    return object;
}

JSON Resource::toJSON() const
{
    JSON object = {{"uri", uri}, {"name", name}};
    putIfPresent(object, "title", title);
    putIfPresent(object, "description", description);
    putIfPresent(object, "mimeType", mimeType);
    putIfPresent(object, "size", size);
    return object;
}

MCPToolContent textContent(std::string text)
{
    return JSON{{"type", "text"}, {"text", std::move(text)}};
}

// The counterpart of textContent(). Items of another type, and those without a string under
// "text", give an empty string, which a caller cannot tell from a text item that is empty.
std::string textOf(const MCPToolContent& item)
{
    if (item.is_object() && item.value("type", "") == "text" && item.contains("text") &&
        item["text"].is_string())
        return item["text"].get<std::string>();
    return {};
}

// The uri and the text are written even when empty; only the MIME type can be left out.
MCPResourceContents textResourceContents(const std::string& uri, const std::string& text,
                                         const std::optional<std::string>& mimeType)
{
    JSON object = {{"uri", uri}};
    putIfPresent(object, "mimeType", mimeType);
    object["text"] = text;
    return object;
}

JSON CallToolResult::toJSON() const
{
    // Starting from an explicit array keeps a result without content as [] instead of null.
    // isError is written for successes too, as false.
    JSON items = JSON::array();
    for (const MCPToolContent& item : content)
        items.push_back(item);
    JSON object = {{"content", std::move(items)}, {"isError", isError}};
    if (meta)
        object["_meta"] = *meta;
    return object;
}

JSON ReadResourceResult::toJSON() const
{
    JSON items = JSON::array();
    for (const MCPResourceContents& item : contents)
        items.push_back(item);
    return JSON{{"contents", std::move(items)}};
}

Error::Error(int code, std::string message, std::optional<JSON> data)
    : code_(code), message_(std::move(message)), data_(std::move(data))
{
}

Error Error::parseError(const std::string& detail)
{
    return withDetail(parseErrorCode, "Parse error", detail);
}

Error Error::invalidRequest(const std::string& detail)
{
    return withDetail(invalidRequestCode, "Invalid Request", detail);
}

Error Error::methodNotFound(const std::string& detail)
{
    return withDetail(methodNotFoundCode, "Method not found", detail);
}

Error Error::invalidParams(const std::string& detail)
{
    return withDetail(invalidParamsCode, "Invalid params", detail);
}

Error Error::internalError(const std::string& detail)
{
    return withDetail(internalErrorCode, "Internal error", detail);
}

// With code 5 and detail "x" this gives the message "Server error: x" and no data, so toJSON()
// writes only code and message.
Error Error::serverError(int code, const std::string& detail)
{
    return Error(code, "Server error: " + detail);
}

JSON Error::toJSON() const
{
    JSON object = {{"code", code_}, {"message", message_}};
    if (data_)
        object["data"] = *data_;
    return object;
}

} // namespace quaro::mcp
