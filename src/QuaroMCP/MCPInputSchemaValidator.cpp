/*
 * Does two jobs on the same schemas: it closes object schemas before they are published, and it
 * checks call arguments against a schema. The check descends from the root through the declared
 * properties, extending a textual path as it goes, and the first failure returns straight up
 * through the recursion as a finished message. schemaTypes and propertyNames read keywords for
 * both jobs, and both answer nothing for a malformed keyword, which is then treated as absent. No
 * state is kept between calls.
 */
#include "QuaroMCP/MCPInputSchemaValidator.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

namespace quaro::MCPInputSchemaValidator {

namespace {

// Read in both directions, by parseType and nameOf, so a new SchemaType needs an entry here as
// well as a case in matches.
constexpr std::array<std::pair<SchemaType, std::string_view>, 7> typeNames{{
    {SchemaType::string, "string"},
    {SchemaType::number, "number"},
    {SchemaType::integer, "integer"},
    {SchemaType::boolean, "boolean"},
    {SchemaType::null, "null"},
    {SchemaType::array, "array"},
    {SchemaType::object, "object"},
}};

std::optional<SchemaType> parseType(const MCPValue& value)
{
    if (!value.is_string())
        return std::nullopt;
    for (const auto& [type, name] : typeNames) {
        if (name == value.get_ref<const std::string&>())
            return type;
    }
    return std::nullopt;
}

std::string_view nameOf(SchemaType type)
{
    for (const auto& [value, name] : typeNames) {
        if (value == type)
            return name;
    }
    return "object";
}

// The pointer leads into the object and is valid only until that object is changed or destroyed.
const MCPValue* member(const MCPValue& object, const char* name)
{
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

bool isNumber(MCPValueKind kind)
{
    return kind == MCPValueKind::integer || kind == MCPValueKind::doubleNumber;
}

bool matches(const MCPValue& value, MCPValueKind kind, SchemaType type)
{
    switch (type) {
    case SchemaType::string:
        return kind == MCPValueKind::string;
    case SchemaType::number:
        return isNumber(kind);
    case SchemaType::integer:
        // integerValue decides here rather than the kind, so whether a number stored as a double
        // counts as an integer is its choice.
        return integerValue(value).has_value();
    case SchemaType::boolean:
        return kind == MCPValueKind::boolean;
    case SchemaType::null:
        return kind == MCPValueKind::null;
    case SchemaType::array:
        return kind == MCPValueKind::array;
    case SchemaType::object:
        return kind == MCPValueKind::object;
    }
    return false;
}

// Integers and doubles share one word, so a double refused by an integer schema reads "expected
// integer, got number".
std::string kindWord(MCPValueKind kind)
{
    switch (kind) {
    case MCPValueKind::boolean:
        return "boolean";
    case MCPValueKind::integer:
    case MCPValueKind::doubleNumber:
        return "number";
    case MCPValueKind::string:
        return "string";
    case MCPValueKind::data:
        return "data";
    case MCPValueKind::array:
        return "array";
    case MCPValueKind::object:
        return "object";
    case MCPValueKind::null:
        return "null";
    }
    return "null";
}

// A bound as the schema gives it: an integer in decimal, a double in its shortest form that reads
// back the same, always with a fractional part ("1.0", "0.5").
std::string boundText(const MCPValue& bound)
{
    if (kindOf(bound) == MCPValueKind::integer)
        return std::to_string(bound.get<std::int64_t>());
    double value = bound.get<double>();
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    // The shortest form of 2.0 is "2", which becomes "2.0" here. Text with a point or an exponent
    // stays as it is.
    if (std::isfinite(value) && text.find_first_of(".eEn") == std::string::npos)
        text += ".0";
    return text;
}

// a < b for two numbers: exact for two integers, as doubles otherwise.
bool less(const MCPValue& a, const MCPValue& b)
{
    // Beyond 2^53 neighbouring integers can share one double: 9007199254740993 and
    // 9007199254740992 would compare equal if both were converted.
    if (kindOf(a) == MCPValueKind::integer && kindOf(b) == MCPValueKind::integer)
        return a.get<std::int64_t>() < b.get<std::int64_t>();
    return a.get<double>() < b.get<double>();
}

// ASCII only and independent of the locale; the empty name does not qualify.
bool isPlainPropertyName(const std::string& name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// Works on a copy and returns it. A schema that is not a JSON object, such as true, comes back
// unchanged, even at the root.
MCPValue closeObjectSchemas(const MCPValue& schema, bool isRoot)
{
    if (!schema.is_object())
        return schema;
    MCPValue closed = schema;
    bool hasObjectProperties = false;
    if (auto properties = closed.find("properties"); properties != closed.end() && properties->is_object()) {
        hasObjectProperties = true;
        // propertySchema refers to the element inside the copy, so the assignment replaces it in
        // place. Nested schemas are closed only if they show a sign of describing an object
        // themselves.
        for (auto& [name, propertySchema] : properties->items())
            propertySchema = closeObjectSchemas(propertySchema, false);
    }
    auto types = schemaTypes(closed);
    // A list counts as soon as it contains object, so ["object", "null"] is closed too.
    bool typedObject = types && std::find(types->begin(), types->end(), SchemaType::object) != types->end();
    const MCPValue* required = member(closed, "required");
    bool hasRequiredList = required && propertyNames(*required).has_value();
    bool hasAdditional = member(closed, "additionalProperties") != nullptr;
    // Any one sign is enough. An additionalProperties already present, be it true or a schema, is
    // overwritten with false. The pointer in required must not be used after this line, since the
    // insertion may move members.
    if (typedObject || isRoot || hasObjectProperties || hasRequiredList || hasAdditional)
        closed["additionalProperties"] = false;
    return closed;
}

} // namespace

MCPValue closingPublishedObjectSchemas(const MCPValue& schema)
{
    return closeObjectSchemas(schema, true);
}

// Nothing means no usable type constraint, and validate then skips the type check. One unknown or
// non-string name voids the whole list. Repeats are dropped in order of first appearance, so
// ["string", "null", "string"] yields string and null, described as "string or null".
std::optional<std::vector<SchemaType>> schemaTypes(const MCPValue& schema)
{
    if (!schema.is_object())
        return std::nullopt;
    const MCPValue* type = member(schema, "type");
    if (!type)
        return std::nullopt;
    if (type->is_string()) {
        if (auto parsed = parseType(*type))
            return std::vector<SchemaType>{*parsed};
        return std::nullopt;
    }
    if (!type->is_array() || type->empty())
        return std::nullopt;
    std::vector<SchemaType> types;
    for (const MCPValue& name : *type) {
        auto parsed = parseType(name);
        if (!parsed)
            return std::nullopt;
        if (std::find(types.begin(), types.end(), *parsed) == types.end())
            types.push_back(*parsed);
    }
    return types;
}

// All or nothing: one entry that is not a string voids the list. An empty array gives an empty
// list rather than nothing, so "required": [] still counts as a sign of an object schema when
// schemas are closed.
std::optional<std::vector<std::string>> propertyNames(const MCPValue& requiredValue)
{
    if (!requiredValue.is_array())
        return std::nullopt;
    std::vector<std::string> names;
    for (const MCPValue& name : requiredValue) {
        if (!name.is_string())
            return std::nullopt;
        names.push_back(name.get<std::string>());
    }
    return names;
}

std::string expectedDescription(const std::vector<SchemaType>& types)
{
    if (types.empty())
        return {};
    if (types.size() == 1)
        return std::string(nameOf(types[0]));
    if (types.size() == 2)
        return std::string(nameOf(types[0])) + " or " + std::string(nameOf(types[1]));
    // Three or more names take a comma before the last: "string, number, or null".
    std::string text;
    for (std::size_t i = 0; i + 1 < types.size(); ++i)
        text += std::string(nameOf(types[i])) + ", ";
    return text + "or " + std::string(nameOf(types.back()));
}

// Appends a plain name as it is, so "arguments" and "limit" give "arguments.limit". Any other
// name, such as "a b", is replaced by a fixed placeholder, which keeps arbitrary text out of the
// messages.
std::string propertyPath(const std::string& path, const std::string& name)
{
    return path + (isPlainPropertyName(name) ? "." + name : ".<property>");
}

std::optional<std::string> validate(const MCPValue& value, const MCPValue& schema, const std::string& path)
{
    // A schema that is not an object sets no constraint, so every value passes.
    if (!schema.is_object())
        return std::nullopt;
    const MCPValueKind kind = kindOf(value);

    if (auto types = schemaTypes(schema)) {
        bool any = std::any_of(types->begin(), types->end(),
                               [&](SchemaType type) { return matches(value, kind, type); });
        if (!any)
            return path + ": expected " + expectedDescription(*types) + ", got " + kindWord(kind);
    }

    if (const MCPValue* allowed = member(schema, "enum"); allowed && allowed->is_array()) {
        // An empty enum array matches nothing and so refuses every value. The message leaves out
        // the allowed values.
        bool any = std::any_of(allowed->begin(), allowed->end(),
                               [&](const MCPValue& candidate) { return sameJSONValue(value, candidate); });
        if (!any)
            return path + ": expected a published enum value, got " + kindWord(kind);
    }

    // Bounds apply to numbers only; a string passes them and is refused only by type or enum. Both
    // bounds are inclusive: with minimum 1, the value 1 passes and 0 fails.
    if (isNumber(kind)) {
        if (const MCPValue* minimum = member(schema, "minimum"); minimum && isNumber(kindOf(*minimum))) {
            if (less(value, *minimum))
                return path + ": must be greater than or equal to " + boundText(*minimum);
        }
        if (const MCPValue* maximum = member(schema, "maximum"); maximum && isNumber(kindOf(*maximum))) {
            // The operands are swapped, so this asks whether the value lies above the maximum.
            if (less(*maximum, value))
                return path + ": must be less than or equal to " + boundText(*maximum);
        }
    }

    if (kind == MCPValueKind::object) {
        if (const MCPValue* required = member(schema, "required")) {
            if (auto names = propertyNames(*required)) {
                for (const std::string& name : *names) {
                    // Presence is all that counts here: a member holding null satisfies required.
                    // The first missing name in the order of the schema's list is reported.
                    if (!value.contains(name))
                        return propertyPath(path, name) + ": required property is missing";
                }
            }
        }
        const MCPValue* properties = member(schema, "properties");
        bool propertiesObject = properties && properties->is_object();
        if (propertiesObject) {
            // nlohmann::json keeps object members in ascending byte order of their names.
            for (auto it = properties->begin(); it != properties->end(); ++it) {
                // A declared property that is absent is no failure here; only required can demand
                // it.
                auto present = value.find(it.key());
                if (present == value.end())
                    continue;
                if (auto failure = validate(*present, it.value(), propertyPath(path, it.key())))
                    return failure;
            }
        }
        // Only the literal false has an effect; true or a schema in this place is not evaluated.
        // Without a properties object every member is unknown, so only an empty object passes. The
        // message carries the path of the enclosing object and not the unknown name.
        if (const MCPValue* additional = member(schema, "additionalProperties");
            additional && additional->is_boolean() && !additional->get<bool>()) {
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!propertiesObject || !properties->contains(it.key()))
                    return path + ": unknown property is not allowed";
            }
        }
    }
    return std::nullopt;
}

// Wraps the arguments as one object value so that the root schema's own required and
// additionalProperties apply to them; a nested failure then reads like "arguments.filter.limit:
// ...".
std::optional<std::string> violation(const MCPObject& arguments, const MCPValue& schema)
{
    return validate(MCPValue(arguments), schema, "arguments");
}

} // namespace quaro::MCPInputSchemaValidator
