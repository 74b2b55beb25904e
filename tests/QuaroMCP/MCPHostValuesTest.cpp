/*
 * Covers the small values a host is built from, each at the edges of what it accepts. A server
 * identity takes or refuses its version as a whole, and the registries keep descriptors in order
 * and look them up by exact name. Reason codes come in two kinds: outcome reasons are repaired
 * character by character, while preflight reasons are replaced entirely when they break the
 * pattern.
 */
#include "QuaroMCP/MCPServerIdentity.h"
#include "QuaroMCP/MCPToolCallOutcomes.h"
#include "QuaroMCP/ResourceRegistry.h"
#include "QuaroMCP/ToolRegistry.h"

#include <gtest/gtest.h>

using namespace quaro;

TEST(MCPServerIdentity, AcceptsOneTo128VisibleASCIICharactersAsTheVersion)
{
    // The accepted range runs from '!' (0x21) to '~' (0x7E), so the space just below and the
    // delete character just above are refused, as are the bytes of a non-ASCII letter. Length is
    // tried on both sides of 128.
    const std::pair<std::string, bool> cases[] = {
        {"1.0.0", true},
        {"2.1.0-beta+45", true},
        {"!", true},
        {std::string(128, '~'), true},
        {"", false},
        {"1.0 beta", false},
        {"1.0\t", false},
        {"1.0\x7F", false},
        {"v\xC3\xA9rsion", false},
        {std::string(129, 'a'), false},
    };
    for (const auto& [version, accepted] : cases) {
        SCOPED_TRACE(version);
        const auto identity = MCPServerIdentity::make(QuaroProduct::tarvo, version);
        // A fatal check, because the branches below read the value or the error and must not read
        // the one that is absent.
        ASSERT_EQ(identity.has_value(), accepted);
        if (accepted) {
            EXPECT_EQ(*identity, (MCPServerIdentity{"com.quaro.tarvo", "Quaro Select", version}));
        } else {
            EXPECT_EQ(identity.error(), MCPServerIdentityError::invalidVersion);
        }
    }
}

TEST(ToolRegistry, ListsEveryDescriptorAndLooksUpTheFirstOfAName)
{
    const MCPValue schema = {{"type", "object"}};
    const ToolRegistry registry({MCPToolDescriptor("a", "first", schema, ToolTier::write),
                                 MCPToolDescriptor("b", "other", schema, ToolTier::read),
                                 MCPToolDescriptor("a", "second", schema, ToolTier::destructive)});
    ASSERT_EQ(registry.tools().size(), 3u);
    EXPECT_EQ(registry.tools()[2].description, "second");
    EXPECT_EQ(registry.descriptor("a")->tool().description, "first");
    // The tier also comes from the first "a", so the later destructive duplicate has no effect on
    // lookups, although it is still listed.
    EXPECT_EQ(registry.tier("a"), ToolTier::write);
    EXPECT_EQ(registry.tier("c"), std::nullopt);
    EXPECT_FALSE(registry.contains("A"));
    EXPECT_EQ(ToolRegistry().tier("a"), std::nullopt);

    const ResourceRegistry resources({MCPResourceDescriptor("tarvo://folder", "folder")});
    EXPECT_TRUE(resources.contains("tarvo://folder"));
    // URIs are compared character for character: neither case nor a trailing slash is evened out.
    EXPECT_FALSE(resources.contains("tarvo://Folder"));
    EXPECT_FALSE(resources.contains("tarvo://folder/"));
    EXPECT_EQ(resources.resources()[0].toJSON(),
              MCPValue::parse(R"({"uri":"tarvo://folder","name":"folder"})"));
}

TEST(MCPToolCallOutcomes, ReasonCodesAreRepairedAndPreflightReasonsRejectedWhole)
{
    // Letters are lowered, other characters outside the permitted set become hyphens, and the
    // result is cut to 64. The accented letter is two bytes but gives a single hyphen.
    const std::pair<std::string, std::string> repaired[] = {
        {"Disk Full!", "disk-full-"}, {"", "unspecified"},
        {"caf\xC3\xA9", "caf-"},      {std::string(70, 'x'), std::string(64, 'x')},
        {"a.b_c-d", "a.b_c-d"},
    };
    for (const auto& [given, expected] : repaired)
        EXPECT_EQ(MCPToolCallOutcomes::normalizedReasonCode(given), expected) << given;
    EXPECT_EQ(MCPToolCallOutcomes::failed("Not Found!", {}).reason, "not-found-");

    // Only case is forgiven here. A blank, a leading hyphen or a 65th character makes the whole
    // reason "unspecified", where the repair above would have kept part of it.
    const std::pair<std::string, std::string> preflight[] = {
        {"folder-busy", "folder-busy"},
        {"FOLDER-BUSY", "folder-busy"},
        {"Folder Busy", "unspecified"},
        {"-busy", "unspecified"},
        {"", "unspecified"},
        {std::string(65, 'a'), "unspecified"},
        {std::string(64, 'a'), std::string(64, 'a')},
    };
    for (const auto& [given, expected] : preflight)
        EXPECT_EQ(MCPToolCallOutcomes::normalizedPreflightReason(given), expected) << given;
}
