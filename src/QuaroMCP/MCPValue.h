#pragma once
// The JSON values that cross the MCP host: tool arguments, schemas, contexts and results.
//
// A value is an nlohmann::json. Its kinds map onto the protocol's as: null, boolean, integer
// (number_integer, and number_unsigned up to INT64_MAX), double (number_float, and unsigned
// numbers above INT64_MAX), string, data (binary), array and object. nlohmann's own operator==
// says 1 == 1.0; code that must tell an integer from a double uses `sameJSONValue`.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quaro {

using MCPValue = nlohmann::json;
// Tool arguments: a map from member name to value, in ascending name order.
using MCPObject = nlohmann::json::object_t;
// One item of a tool result's content, such as {"type": "text", "text": "..."}.
using MCPToolContent = nlohmann::json;
// One item of a resources/read result, such as {"uri": "...", "mimeType": "...", "text": "..."}.
using MCPResourceContents = nlohmann::json;

enum class MCPValueKind { null, boolean, integer, doubleNumber, string, data, array, object };

MCPValueKind kindOf(const MCPValue& value);
// Equality of JSON values of the same kind: an integer never equals a double, arrays compare
// element by element and objects as maps.
bool sameJSONValue(const MCPValue& a, const MCPValue& b);
// The value as a signed 64-bit integer when it is one in JSON's sense: an integer, or a double
// with no fractional part that fits (3.0 and 1e2 as clients write them; not 3.5, not 1e300).
std::optional<std::int64_t> integerValue(const MCPValue& value);

} // namespace quaro
