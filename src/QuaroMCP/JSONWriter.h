#pragma once
// The JSON text the MCP package writes into its own files: the form of the platform's default
// JSON encoder, which writes "/" as "\/", escapes quotation marks, backslashes and control
// characters, keeps other characters as UTF-8 and writes doubles in their shortest form that
// reads back the same.

#include <nlohmann/json.hpp>

#include <expected>
#include <string>

namespace quaro::JSONWriter {

enum class Style { compact, pretty };

// Members of objects are written in the value's own order (sorted for nlohmann::json, insertion
// order for ordered_json). Fails (no text) for a double that is not finite, for binary data and
// for a string that is not valid UTF-8.
std::expected<std::string, std::string> write(const nlohmann::json& value, Style style = Style::compact);
std::expected<std::string, std::string> write(const nlohmann::ordered_json& value,
                                              Style style = Style::compact);

// Appends one JSON string literal (with its quotation marks) in the form above.
void appendString(std::string& out, std::string_view utf8);

} // namespace quaro::JSONWriter
