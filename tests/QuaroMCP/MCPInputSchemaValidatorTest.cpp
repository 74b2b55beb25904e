/*
 * Tests two steps that belong together: a tool's schema is first closed, so that undeclared
 * properties are forbidden, and the arguments of a call are then checked against the closed
 * schema. The check stops at the first violation and returns its path and message as one string,
 * or nothing when the arguments pass. Schema parts that are themselves malformed are ignored
 * rather than reported. The tables compare exact texts, so a change of wording or of checking
 * order shows up here.
 */
#include "QuaroMCP/MCPInputSchemaValidator.h"

#include <gtest/gtest.h>

namespace Validator = quaro::MCPInputSchemaValidator;
using nlohmann::json;

TEST(MCPInputSchemaValidator, ClosesObjectSchemasBeforePublishing)
{
    // The properties differ in what marks them as object schemas: a type, a required list, or
    // additionalProperties alone. The others show what must be left as it was.
    json schema = json::parse(R"({
        "type": "object",
        "properties": {
            "name": {"type": "string"},
            "edit": {"type": "object", "properties": {"rating": {"type": "integer"}}},
            "ids": {"type": "array", "items": {"type": "object", "properties": {"id": {"type": "string"}}}},
            "mode": {"enum": ["a", "b"]},
            "byRequired": {"required": []},
            "open": {"additionalProperties": {"type": "string"}}
        }
    })");
    // The result is kept apart from the input so that untouched parts can be compared with the
    // original below.
    json closed = Validator::closingPublishedObjectSchemas(schema);
    EXPECT_EQ(closed["additionalProperties"], false);
    EXPECT_EQ(closed["properties"]["edit"]["additionalProperties"], false);
    EXPECT_FALSE(closed["properties"]["edit"]["properties"]["rating"].contains("additionalProperties"));
    // Closing descends through properties but not into the items of an array, so objects inside
    // arrays stay open.
    EXPECT_FALSE(closed["properties"]["ids"]["items"].contains("additionalProperties"));
    EXPECT_EQ(closed["properties"]["mode"], schema["properties"]["mode"]);
    EXPECT_EQ(closed["properties"]["byRequired"]["additionalProperties"], false);
    // An additionalProperties that is already there is overwritten, even when it holds a schema
    // for the extra values.
    EXPECT_EQ(closed["properties"]["open"]["additionalProperties"], false);

    // The root is closed whatever it contains: an empty schema, which has none of the marks a
    // nested one needs, gets the member too.
    for (const char* root :
         {R"({"additionalProperties": true})", R"({"additionalProperties": {"type": "string"}})", R"({})"})
        EXPECT_EQ(Validator::closingPublishedObjectSchemas(json::parse(root))["additionalProperties"], false)
            << root;
    // A root that isn't an object has nowhere to put the member and comes back unchanged.
    EXPECT_EQ(Validator::closingPublishedObjectSchemas(json::array({1})), json::array({1}));
}

TEST(MCPInputSchemaValidator, ReportsTheFirstViolationExactly)
{
    // Closed first, since the rows about unknown properties depend on additionalProperties being
    // false, both at the root and inside "edit".
    const json schema = Validator::closingPublishedObjectSchemas(json::parse(R"({
        "type": "object",
        "required": ["id", "rating"],
        "properties": {
            "id": {"type": "string"},
            "rating": {"type": "integer", "minimum": 1, "maximum": 5},
            "n": {"type": "integer"},
            "x": {"type": "number"},
            "half": {"type": "number", "minimum": 0.5},
            "whole": {"type": "number", "minimum": 1.0},
            "level": {"enum": [1, 2]},
            "maybe": {"type": ["string", "string", "null"]},
            "three": {"type": ["string", "integer", "boolean"]},
            "loose": {"type": ["string", "bogus"]},
            "edit": {"type": "object", "properties": {"rating": {"type": "integer"}}},
            "my key": {"type": "string"},
            "my-key": {"type": "string"},
            "caf\u00e9": {"type": "string"},
            "a": {"type": "string"},
            "b": {"type": "string"}
        }
    })"));
    struct Case {
        const char* arguments;
        // The whole expected message, or nothing when the arguments are valid.
        std::optional<std::string> expected;
    };
    // Integers must also fit a signed 64-bit value: -2^63 passes, while 2^63 and 1e300 are refused
    // although they have no fractional part. Bounds are printed as the schema writes them, hence
    // "1" for rating but "1.0" for whole. The enum is stricter than the library's own equality,
    // which treats 1 and 1.0 as equal: 1.0 is refused for a list holding 1. A repeated type is
    // named once in the message, and an unknown type name such as "bogus" disables the type check
    // for that property.
    const Case cases[] = {
        {R"({"id": "x", "rating": 3})", std::nullopt},
        {R"({"rating": 3})", "arguments.id: required property is missing"},
        {R"({})", "arguments.id: required property is missing"},
        {R"({"id": "x", "rating": 3, "whatever": 1})", "arguments: unknown property is not allowed"},
        {R"({"id": "x", "rating": 0})", "arguments.rating: must be greater than or equal to 1"},
        {R"({"id": "x", "rating": 6})", "arguments.rating: must be less than or equal to 5"},
        {R"({"id": "x", "rating": 1})", std::nullopt},
        {R"({"id": "x", "rating": 5})", std::nullopt},
        // An integer is any number without a fractional part, however the client writes it.
        {R"({"id": "x", "rating": 3, "n": 2.0})", std::nullopt},
        {R"({"id": "x", "rating": 3.0, "n": 1e2})", std::nullopt},
        {R"({"id": "x", "rating": 3, "n": -9.223372036854775808e18})", std::nullopt},
        {R"({"id": "x", "rating": 3, "n": 3.5})", "arguments.n: expected integer, got number"},
        {R"({"id": "x", "rating": 3, "n": 1e300})", "arguments.n: expected integer, got number"},
        {R"({"id": "x", "rating": 3, "n": 9.223372036854775808e18})",
         "arguments.n: expected integer, got number"},
        {R"({"id": "x", "rating": 6.0})", "arguments.rating: must be less than or equal to 5"},
        {R"({"id": "x", "rating": 3, "n": 9223372036854775808})",
         "arguments.n: expected integer, got number"},
        {R"({"id": "x", "rating": 3, "x": 2})", std::nullopt},
        {R"({"id": "x", "rating": 3, "half": 0.25})", "arguments.half: must be greater than or equal to 0.5"},
        {R"({"id": "x", "rating": 3, "whole": 0})", "arguments.whole: must be greater than or equal to 1.0"},
        {R"({"id": "x", "rating": 3, "level": 1.0})",
         "arguments.level: expected a published enum value, got number"},
        {R"({"id": "x", "rating": 3, "level": 2})", std::nullopt},
        {R"({"id": "x", "rating": 3, "maybe": 1})", "arguments.maybe: expected string or null, got number"},
        {R"({"id": "x", "rating": 3, "three": []})",
         "arguments.three: expected string, integer, or boolean, got array"},
        {R"({"id": "x", "rating": 3, "loose": {}})", std::nullopt},
        {R"({"id": "x", "rating": 3, "edit": {"rating": "5"}})",
         "arguments.edit.rating: expected integer, got string"},
        {R"({"id": "x", "rating": 3, "edit": {"other": 1}})",
         "arguments.edit: unknown property is not allowed"},
        {R"({"id": "x", "rating": 3, "my key": 1})", "arguments.<property>: expected string, got number"},
        {R"({"id": "x", "rating": 3, "my-key": 1})", "arguments.<property>: expected string, got number"},
        {R"({"id": "x", "rating": 3, "caf\u00e9": 1})", "arguments.<property>: expected string, got number"},
        {R"({"id": "x", "rating": 3, "b": 1, "a": true})", "arguments.a: expected string, got boolean"},
        {R"({"id": 1, "rating": 9})", "arguments.id: expected string, got number"},
    };
    // The order of checks is visible in the rows with two faults: with "b" and "a" both wrong, "a"
    // is reported although the client wrote it second. Names with a blank, a hyphen or a non-ASCII
    // letter appear as <property>, and an unknown property is reported at its parent without its
    // name.
    for (const Case& c : cases) {
        // Parsed from text so that 3 and 3.0 arrive as different kinds of number, just as a client
        // would send them.
        auto arguments = json::parse(c.arguments).get<quaro::MCPObject>();
        EXPECT_EQ(Validator::violation(arguments, schema), c.expected) << c.arguments;
    }
}

TEST(MCPInputSchemaValidator, IgnoresMalformedSchemaParts)
{
    // A schema that is not an object places no demands on the value.
    const json anyValue[] = {json::array(), json("text"), json(nullptr)};
    for (const json& schema : anyValue)
        EXPECT_EQ(Validator::validate(json::object({{"k", 1}}), schema, "arguments"), std::nullopt);

    // One entry that isn't a string invalidates the whole list, so even the missing "id" goes
    // unreported.
    json required = json::parse(R"({"required": ["id", 3]})");
    EXPECT_EQ(Validator::validate(json::object(), required, "arguments"), std::nullopt);
    // No value means a malformed list, which differs from the valid but empty list on the next
    // line.
    EXPECT_FALSE(Validator::propertyNames(json::array({"a", 1})));
    EXPECT_EQ(Validator::propertyNames(json::array()), std::vector<std::string>{});

    // JSON text can't express binary data, so the value is built directly; its type is called
    // "data" in the message.
    json data = json::binary({1, 2});
    EXPECT_EQ(Validator::validate(data, json::parse(R"({"type": "string"})"), "arguments.blob"),
              "arguments.blob: expected string, got data");
    // Bounds that aren't numbers are skipped: "1" is not converted, and null does not count as a
    // limit.
    EXPECT_EQ(Validator::validate(json(3), json::parse(R"({"minimum": "1", "maximum": null})"), "p"),
              std::nullopt);
}
