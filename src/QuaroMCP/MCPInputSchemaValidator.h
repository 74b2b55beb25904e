#pragma once
// Checks tool arguments against the small subset of JSON Schema the MCP host publishes: `type`
// (a name or a list), `enum`, `minimum`, `maximum`, `required`, `properties` and
// `additionalProperties`. Every other keyword is ignored. Before a schema is published every
// object schema in it is closed ("additionalProperties": false), so clients are told that no
// undeclared property is accepted.

#include "QuaroMCP/MCPValue.h"

#include <optional>
#include <string>
#include <vector>

namespace quaro::MCPInputSchemaValidator {

enum class SchemaType { string, number, integer, boolean, null, array, object };

// The schema with every object schema closed; the root counts as an object schema. Schemas
// under `items` and combinators are not visited.
MCPValue closingPublishedObjectSchemas(const MCPValue& schema);

// The message of the first violation of the arguments (taken as one object) at the path
// "arguments"; nothing when they conform.
std::optional<std::string> violation(const MCPObject& arguments, const MCPValue& schema);

// The recursive check of one value at `path`.
std::optional<std::string> validate(const MCPValue& value, const MCPValue& schema, const std::string& path);

// Helpers the two rely on, public for the host and the tests.
std::optional<std::vector<SchemaType>> schemaTypes(const MCPValue& schema);
std::optional<std::vector<std::string>> propertyNames(const MCPValue& requiredValue);
std::string expectedDescription(const std::vector<SchemaType>& types);
std::string propertyPath(const std::string& path, const std::string& name);

} // namespace quaro::MCPInputSchemaValidator
